/*
 * Checks a small dialog with two text boxes: where its controls stand, how each way of closing it
 * is recorded, and whether its texts fit. Each test builds its own AppState and a Form4 on it, and
 * reads the dialog's verdict from NameEntryAccepted in that state. Only realModalLoop and
 * captionsFit show the dialog; the others work on it hidden. The modal test queues its input
 * before it calls showModal, because that call comes back only once the dialog is closed.
 */
#include "common/AppState.h"
#include "shell/QtPlatform.h"
#include "support/WidgetChecks.h"
#include "ui/Geometry.h"
#include "users/Form4.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `fill` on the dialog once its modal loop is up, and closes it whatever happens.
void whenModal(const std::function<void(QDialog&)>& fill)
{
    // The zero timer fires when an event loop next runs, which is the dialog's own, so this must
    // be called before the dialog is shown. `fill` is copied because the function has returned by
    // then.
    QTimer::singleShot(0, [fill] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        fill(*dialog);
        // A failed QVERIFY leaves `fill` early with the dialog still open; without this the modal
        // loop would not end.
        if (dialog->isVisible())
            dialog->done(QDialog::Rejected);
    });
}

} // namespace

class tst_Form4 : public QObject
{
    Q_OBJECT
private slots:
    void controlsStandWhereDrawn_data();
    void controlsStandWhereDrawn();
    void windowHasNoCloseBoxAndFixedSize();
    void buttonsRecordWhichClosedIt();
    void realModalLoop_data();
    void realModalLoop();
    void groupModeAndBack();
    void captionsFit_data();
    void captionsFit();
};

void tst_Form4::controlsStandWhereDrawn_data()
{
    // Rectangles are x, y, width and height in twips. The text boxes start empty, so nothing has
    // to fit them in these rows.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twipsGeometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label1_0") << "Label1_0" << QRect(120, 120, 705, 255) << "Логин:";
    QTest::newRow("Text1_0") << "Text1_0" << QRect(840, 120, 2775, 375) << "";
    QTest::newRow("Label1_1") << "Label1_1" << QRect(120, 600, 1695, 255) << "Отображаемое имя:";
    QTest::newRow("Text1_1") << "Text1_1" << QRect(840, 960, 2775, 375) << "";
    QTest::newRow("Command1_0") << "Command1_0" << QRect(360, 1440, 1335, 495) << "Принять";
    QTest::newRow("Command1_1") << "Command1_1" << QRect(1920, 1440, 1335, 495) << "Отменить";
}

void tst_Form4::controlsStandWhereDrawn()
{
    QFETCH(QString, name);
    QFETCH(QRect, twipsGeometry);
    QFETCH(QString, caption);
    AppState state;
    Form4 dialog(state);
    checkPlacement(&dialog, name, twipsGeometry, caption);
}

void tst_Form4::windowHasNoCloseBoxAndFixedSize()
{
    AppState state;
    Form4 dialog(state);
    QCOMPARE(dialog.size(), QSize(twips(3735), twips(2055)));
    // The tightest places leave just the default 120 twips: the boxes end at 840 + 2775 = 3615 of
    // 3735, the buttons at 1440 + 495 = 1935 of 2055.
    checkEdgeRoom(&dialog);
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // The frame and the empty title are checked with the other dialogs' (tst_form1).
    // Loading centres it on the screen.
    const QRect screen = dialog.screen()->geometry();
    // centredOrigin is given sizes only, so the screen's own corner is added for a screen that
    // does not start at 0,0.
    QCOMPARE(dialog.pos(), screen.topLeft() + centredOrigin(screen.size(), dialog.size()));
}

void tst_Form4::buttonsRecordWhichClosedIt()
{
    AppState state;
    Form4 dialog(state);
    dialog.Command1[0]->click();
    QVERIFY(state.NameEntryAccepted);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    dialog.Command1[1]->click();
    QVERIFY(!state.NameEntryAccepted);
    // Accepted once more so that the flag is true before reject() has to clear it; after the
    // cancel above it was false already.
    dialog.Command1[0]->click();
    // Escape (and a close by the window manager) goes through reject: "Отменить".
    dialog.reject();
    QVERIFY(!state.NameEntryAccepted);
    // Empty boxes are the caller's affair: the dialog accepts them.
    QVERIFY(dialog.Text1[0]->text().isEmpty());
    dialog.Command1[0]->click();
    QVERIFY(state.NameEntryAccepted);
}

void tst_Form4::realModalLoop_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Принять") << "accept" << true;
    QTest::newRow("Отменить") << "cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("window closed") << "close" << false;
    // Hiding the dialog involves neither button and must count as not accepted.
    QTest::newRow("hidden otherwise") << "hide" << false;
}

void tst_Form4::realModalLoop()
{
    QFETCH(QString, how);
    QFETCH(bool, accepted);
    AppState state;
    // The previous use was accepted; a close other than "Принять" must not leave that in place.
    state.NameEntryAccepted = true;
    QtPlatform platform;
    Form4 dialog(state);
    whenModal([how](QDialog& d) {
        auto* f = qobject_cast<Form4*>(&d);
        QVERIFY(f);
        // Typed before every way of closing, so the last check shows that the text outlives the
        // dialog's closing.
        QTest::keyClicks(f->Text1[0], QStringLiteral("abc"));
        if (how == QLatin1String("accept"))
            QTest::mouseClick(f->Command1[0], Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(f->Command1[1], Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(f->Text1[0], Qt::Key_Escape);
        else if (how == QLatin1String("close"))
            f->close();
        else
            f->hide();
    });
    // The returned value and the flag in the state must agree, whichever way the dialog went.
    QCOMPARE(dialog.showModal(platform), accepted);
    QCOMPARE(state.NameEntryAccepted, accepted);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.Text1[0]->text(), QStringLiteral("abc"));
}

void tst_Form4::groupModeAndBack()
{
    AppState state;
    Form4 dialog(state);
    dialog.setGroupMode(true);
    QCOMPARE(dialog.Label1[0]->text(), QStringLiteral("Имя:"));
    // isHidden() and not isVisible(): the dialog itself is not shown, so isVisible() would be
    // false for every control in it.
    QVERIFY(dialog.Label1[1]->isHidden());
    QVERIFY(dialog.Text1[1]->isHidden());
    dialog.setGroupMode(false);
    QCOMPARE(dialog.Label1[0]->text(), QStringLiteral("Логин:"));
    QCOMPARE(dialog.Label1[1]->text(), QStringLiteral("Отображаемое имя:"));
    QVERIFY(!dialog.Label1[1]->isHidden());
    QVERIFY(!dialog.Text1[1]->isHidden());
}

// The mode switches the dialog only when it is "group"; otherwise it just names the row's picture.
void tst_Form4::captionsFit_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("display");
    QTest::newRow("user") << "user"
                          << "USER1"
                          << "USER1";
    QTest::newRow("display") << "display"
                             << "IVANOV"
                             << "Иванов Иван Иванович";
    QTest::newRow("group") << "group"
                           << "Бухгалтерия"
                           << "";
}

void tst_Form4::captionsFit()
{
    QFETCH(QString, mode);
    QFETCH(QString, login);
    QFETCH(QString, display);
    AppState state;
    Form4 dialog(state);
    dialog.setGroupMode(mode == QLatin1String("group"));
    dialog.Text1[0]->setText(login);
    dialog.Text1[1]->setText(display);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (QLabel* label : dialog.Label1) {
        // Group mode hides the second label, whose text need not fit then.
        if (label->isHidden())
            continue;
        const QFontMetrics fm(label->font());
        QVERIFY2(fm.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
        QVERIFY2(fm.height() <= label->height(), qPrintable(label->text()));
    }
    for (QPushButton* button : dialog.Command1) {
        const QFontMetrics fm(button->font());
        // Text alone is not enough for a button: its frame gets 8 pixels across and 6 down.
        QVERIFY2(fm.horizontalAdvance(button->text()) + 8 <= button->width(), qPrintable(button->text()));
        QVERIFY2(fm.height() + 6 <= button->height(), qPrintable(button->text()));
    }
    for (QLineEdit* box : dialog.Text1) {
        if (box->isHidden())
            continue;
        QVERIFY2(box->minimumSizeHint().height() <= box->height(), qPrintable(box->objectName()));
        // The comparison is strict: a box 185 pixels wide takes a text of at most 176, so the
        // whole text shows without scrolling.
        QVERIFY(QFontMetrics(box->font()).horizontalAdvance(box->text()) < box->width() - 8);
    }
    for (QWidget* child : dialog.findChildren<QWidget*>())
        QVERIFY2(dialog.rect().contains(child->geometry()), qPrintable(child->objectName()));
    // Pictures to look at by eye, when asked for.
    const QString folder = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!folder.isEmpty())
        QVERIFY(dialog.grab().save(QDir(folder).filePath(QStringLiteral("form4-%1.png").arg(mode))));
    dialog.hide();
}

QTEST_MAIN(tst_Form4)
#include "tst_form4.moc"
