/*
 * Checks the main window Form1 and what surrounds it: control placement, first state, loading,
 * status-line hints, focus order, window frames, the yes/no question and the centring arithmetic.
 * Tests that need a window build their own Fixture, so no selection, database path or platform
 * message passes from one data row to the next. A typical test sets the state or the fake platform
 * first, then calls Form_Load or sends input, and reads the result from the widgets and from the
 * messages the platform recorded. The load tests for absent and foreign databases take one path on
 * a server and another on a file.
 */
#include "common/AppState.h"
#include "import/Form2.h"
#include "reports/Form3.h"
#include "shell/Form1.h"
#include "shell/QtPlatform.h"
#include "support/FakePlatform.h"
#include "support/MainWindowFixture.h"
#include "support/PgScratch.h"
#include "support/TestDatabase.h"
#include "support/WidgetChecks.h"
#include "support/WidgetInput.h"
#include "ui/ClickableLabel.h"
#include "ui/DayField.h"
#include "ui/Geometry.h"
#include "ui/UserList.h"
#include "users/Form4.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#ifdef KELVORA_HAVE_XCB
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

#ifdef KELVORA_HAVE_XCB
// The window's Motif hints as the window manager reads them: flags, functions, decorations.
QList<quint32> motifHints(QWidget* window)
{
    // Qt provides this interface only under the xcb platform, so a caller must test platformName()
    // first, as windowsHaveFramesAndMargins does.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    static const char name[] = "_MOTIF_WM_HINTS";
    // The 1 asks only for an existing atom, and sizeof name - 1 drops the closing NUL. If nobody
    // has made the atom, the reply carries 0, the property request below fails without a reply,
    // and the list stays empty.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    QList<quint32> values;
    if (!atom)
        return values;
    // The length of 5 counts 32-bit units, so up to 20 bytes come back; the 0 after the connection
    // leaves the property on the window.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()), atom->atom, atom->atom, 0, 5), nullptr);
    if (reply) {
        // This points into the reply's own memory, so the values have to be copied out before the
        // reply is freed.
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
        // The length is in bytes: a full property of 20 bytes gives 5 values, of which the first 3
        // are kept. An absent property has length 0 and adds nothing.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4 && i < 3; ++i)
            values << data[i];
        // xcb hands over replies allocated with malloc, and the caller frees them.
        std::free(reply);
    }
    std::free(atom);
    return values;
}
#endif

// Member order matters: the window takes its path from t, so the database must be built before it
// and outlive it. The references are short names for the window fixture's own members and come
// after it for the same reason.
struct Fixture
{
    TestDatabase t;
    MainWindowFixture<> window{t.path()};
    AppState& state = window.state;
    FakePlatform& platform = window.platform;
    std::unique_ptr<Form1>& form = window.form;
};

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test
// itself: it fills the rows for the slot of the same name.
class tst_Form1 : public QObject
{
    Q_OBJECT
private slots:
    void controlsStandWhereDrawn_data();
    void controlsStandWhereDrawn();
    void initialStates();
    void loadListsUsersAndReportsTheTime_data();
    void loadListsUsersAndReportsTheTime();
    void missingDatabaseFailsTheLoad();
    void foreignDatabaseFailsTheLoad();
    void hints_data();
    void hints();
    void hintsKeepOrClearTheLine();
    void rightButtonLeavesTheSelection();
    void tabOrder();
    void escapeAnswersNo_data();
    void escapeAnswersNo();
    void windowsHaveFramesAndMargins_data();
    void windowsHaveFramesAndMargins();
    void centring_data();
    void centring();
};

// A twip is 1/1440 inch, so at 96 dpi 120 twips are 8 pixels. Origins do not all count from the
// window: Label1_0 shares 120, 360 with List1 because it stands inside Frame1, while Command1's
// 4200 exceeds the frame's width of 3015 and so counts from the window.
void tst_Form1::controlsStandWhereDrawn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twipsGeometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label3") << "Label3" << QRect(120, 120, 1935, 255) << "Пользователи";
    QTest::newRow("List1") << "List1" << QRect(120, 360, 2055, 3345) << "";
    QTest::newRow("Frame1") << "Frame1" << QRect(2280, 120, 3015, 3135) << "Отчет по траффику";
    QTest::newRow("Label1_0") << "Label1_0" << QRect(120, 360, 1215, 255) << "Начальная дата";
    QTest::newRow("Label1_1") << "Label1_1" << QRect(1440, 360, 1215, 255) << "Конечная дата";
    QTest::newRow("Label2_0") << "Label2_0" << QRect(240, 600, 855, 375) << "";
    QTest::newRow("Label2_1") << "Label2_1" << QRect(1560, 600, 855, 375) << "";
    QTest::newRow("Check1") << "Check1" << QRect(240, 1080, 1575, 495) << "Временная база";
    QTest::newRow("Check3") << "Check3" << QRect(240, 1800, 2535, 255) << "Группировать сайты менее";
    QTest::newRow("Text1") << "Text1" << QRect(360, 2160, 975, 285) << "2";
    QTest::newRow("Label4") << "Label4" << QRect(1440, 2160, 1095, 255) << "Кб";
    QTest::newRow("Command2_0") << "Command2_0" << QRect(720, 2520, 1455, 495) << "Отчет";
    QTest::newRow("Check4") << "Check4" << QRect(1920, 2160, 975, 285) << "Сводка";
    QTest::newRow("Check2") << "Check2" << QRect(2520, 1560, 2055, 375) << "Полный отчет";
    QTest::newRow("Command1") << "Command1" << QRect(4200, 1200, 975, 495) << "Очистить";
    QTest::newRow("Command2_1") << "Command2_1" << QRect(2280, 3360, 1215, 495) << "Импорт";
    QTest::newRow("Command2_3") << "Command2_3" << QRect(3600, 3360, 1215, 495) << "Сжать базу";
    QTest::newRow("lblStatus") << "lblStatus" << QRect(120, 3960, 5175, 615) << "";
}

void tst_Form1::controlsStandWhereDrawn()
{
    QFETCH(QString, name);
    QFETCH(QRect, twipsGeometry);
    QFETCH(QString, caption);
    Fixture f;
    checkPlacement(f.form.get(), name, twipsGeometry, caption);
}

void tst_Form1::initialStates()
{
    Fixture f;
    QCOMPARE(f.form->windowTitle(), "Анализ траффика");
    QCOMPARE(f.form->size(), QSize(358, 311));
    // Equal limits are what make the size fixed; a control that needs more room requires a new
    // size here and in the centring row that uses 358 by 311.
    QCOMPARE(f.form->minimumSize(), f.form->maximumSize());
    QVERIFY(!f.form->Check1->isChecked());
    QVERIFY(!f.form->Check2->isChecked());
    QVERIFY(!f.form->Check3->isChecked());
    // The threshold box and its unit label start disabled along with the unchecked Check3;
    // tabOrder shows that clicking Check3 brings Text1 into the round.
    QVERIFY(!f.form->Text1->isEnabled());
    QVERIFY(!f.form->Label4->isEnabled());
    QCOMPARE(f.form->List1->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(!f.form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!f.form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!f.form->windowIcon().isNull());
    // Indexes 0, 1 and 3 hold buttons and 2 stays null, so a loop over Command2 has to test the
    // pointer.
    QVERIFY(!f.form->Command2[2]);
}

// The status shows the second reading minus the first: 10.5 - 10.0 gives ".5" without a leading
// zero, and 13.34375 - 1.0 gives 12.34375. These fractions are exact in binary, so no rounding
// digits can slip into the text.
void tst_Form1::loadListsUsersAndReportsTheTime_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::addColumn<QString>("status");
    QTest::newRow("no clock step") << 5.0 << 5.0 << "Загрузка данных заняла 0 секунд";
    QTest::newRow("fraction") << 10.0 << 10.5 << "Загрузка данных заняла .5 секунд";
    QTest::newRow("seconds") << 1.0 << 13.34375 << "Загрузка данных заняла 12.34375 секунд";
}

void tst_Form1::loadListsUsersAndReportsTheTime()
{
    QFETCH(double, first);
    QFETCH(double, second);
    QFETCH(QString, status);
    Fixture f;
    // Added out of order on purpose: the list must come back sorted, Latin before Cyrillic, and
    // not in the order of insertion.
    f.t.addUser("Борис");
    f.t.addUser("anna");
    f.t.addUser("ВАСЯ");
    // Set before the load, which uses up the readings for its timing.
    f.platform.clockReadings = {first, second};
    QVERIFY(f.form->Form_Load());
    QCOMPARE(f.form->lblStatus->text(), status);
    QCOMPARE(f.form->List1->count(), 3);
    QCOMPARE(f.form->List1->item(0)->text(), "anna");
    QCOMPARE(f.form->List1->item(1)->text(), "Борис");
    QCOMPARE(f.form->List1->item(2)->text(), "ВАСЯ");
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_Form1::missingDatabaseFailsTheLoad()
{
    Fixture f;
    if (TestDatabase::onServer()) {
        // A database the server does not have is not made by the load.
        const QString name = QStringLiteral("kt_absent_%1").arg(QCoreApplication::applicationPid());
        // The process id in the name keeps runs on the same server from meeting each other's
        // database.
        f.state.database = Location(PgScratch::uriOf(name));
        QVERIFY(!f.form->Form_Load());
        QCOMPARE(f.platform.messages.size(), 1);
        QVERIFY2(f.platform.messages[0].contains(name), qPrintable(f.platform.messages[0]));
        // Asked through the postgres database, since one that does not exist cannot be connected
        // to. A count of 0 shows that the failed load created nothing.
        QCOMPARE(PgScratch::value("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "0");
        return;
    }
    f.state.database = Location(f.t.folder() + "/absent.mdb");
    QVERIFY(!f.form->Form_Load());
    QCOMPARE(f.platform.messages.size(), 1);
    QVERIFY(f.platform.messages[0].contains("absent.mdb"));
    // A file left behind by the failed load would be an empty one, the very case
    // foreignDatabaseFailsTheLoad expects to be refused.
    QVERIFY(!QFile::exists(f.state.database.text()));
}

void tst_Form1::foreignDatabaseFailsTheLoad()
{
    Fixture f;
    if (TestDatabase::onServer()) {
        // An empty database of the server is another program's: the load neither uses nor fills it.
        PgScratch other;
        f.state.database = Location(other.uri());
        QVERIFY(!f.form->Form_Load());
        QCOMPARE(f.platform.messages.size(), 1);
        QVERIFY2(f.platform.messages[0].contains("не является базой данных программы"),
                 qPrintable(f.platform.messages[0]));
        // pg_class lists tables, indexes and sequences alike, so 0 rules out even a partly created
        // schema.
        QCOMPARE(PgScratch::value(other.name(), "SELECT count(*) FROM pg_class WHERE relnamespace = "
                                                "'public'::regnamespace"),
                 "0");
        return;
    }
    f.state.database = Location(f.t.folder() + "/empty.mdb");
    // Opening for writing and closing at once leaves a file of zero bytes, which exists but holds
    // no tables.
    QFile empty(f.state.database.text());
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QVERIFY(!f.form->Form_Load());
    QCOMPARE(f.platform.messages.size(), 1);
    // Only the ending is compared; the text before the line break is left open.
    QVERIFY2(
        f.platform.messages[0].endsWith("\r\nФайл " + f.state.database.text() + " не является базой данных программы."),
        qPrintable(f.platform.messages[0]));
    // Still zero bytes: the load must not turn a file it refuses into a database of its own.
    QCOMPARE(QFileInfo(f.state.database.text()).size(), 0);
}

void tst_Form1::hints_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Check1") << "Check1"
                            << "Отчет из временной базы или из основной";
    QTest::newRow("Check2") << "Check2"
                            << "По-умолчанию, в отчете отображается 9 сайтов с бОльшим траффиком, остальные "
                               "группируются.";
    QTest::newRow("Check3") << "Check3"
                            << "Позволяет не детализировать часть траффика";
    QTest::newRow("Command2_0") << "Command2_0"
                                << "Создать отчет по траффику";
    QTest::newRow("Command2_1") << "Command2_1"
                                << "Импортировать логи";
    QTest::newRow("List1") << "List1"
                           << "Выберите пользователей.\r\nCtrl и Shift расширяют возможности выбора пользователя";
}

void tst_Form1::hints()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    Fixture f;
    f.form->show();
    // The search goes through all descendants, so it also finds the controls inside Frame1. It
    // relies on object names, which must match the rows.
    auto* w = f.form->findChild<QWidget*>(name);
    moveOver(w);
    QCOMPARE(f.form->lblStatus->text(), hint);
}

void tst_Form1::hintsKeepOrClearTheLine()
{
    Fixture f;
    f.form->show();
    moveOver(f.form->Check1);
    const QString hint = f.form->lblStatus->text();
    // The frame's bare area, its labels, the disabled box and two buttons keep the text.
    for (QWidget* w :
         std::initializer_list<QWidget*>{f.form->Frame1, f.form->Label1[0], f.form->Label2[1], f.form->Text1,
                                         f.form->Command2[3], f.form->Command1, f.form->Label3}) {
        // The move goes to the window at the mapped point, not to the control itself, which
        // matters for Text1: a disabled widget does not handle mouse events. Three pixels in from
        // the frame's corner is still clear of its children.
        moveOver(f.form.get(), w->mapTo(f.form.get(), QPoint(3, 3)));
        QCOMPARE(f.form->lblStatus->text(), hint);
    }
    moveOver(f.form.get(), f.form->lblStatus->geometry().center());
    QCOMPARE(f.form->lblStatus->text(), QString());
    // Brings a hint back first; otherwise the line would already be empty and the next check would
    // prove nothing.
    moveOver(f.form->Check1);
    // The outermost controls start 120 twips, 8 pixels at 96 dpi, from the edge, so this point
    // touches none of them.
    moveOver(f.form.get(), QPoint(2, 2)); // the window's own surface
    QCOMPARE(f.form->lblStatus->text(), QString());
}

void tst_Form1::rightButtonLeavesTheSelection()
{
    Fixture f;
    f.form->List1->addItems({"A", "B", "C"});
    f.form->show();
    f.form->List1->item(0)->setSelected(true);
    f.form->List1->item(2)->setSelected(true);
    // The rectangle is in viewport coordinates, and the viewport is also where an item view
    // receives its mouse events. The middle row is unselected, and with extended selection Qt's
    // stock list would select it alone on a right press.
    const QPoint at = f.form->List1->visualItemRect(f.form->List1->item(1)).center();
    QTest::mousePress(f.form->List1->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(f.form->List1->viewport(), Qt::RightButton, {}, at);
    QCOMPARE(f.form->List1->selectedItems().size(), 2);
    QVERIFY(!f.form->List1->item(1)->isSelected());
}

void tst_Form1::tabOrder()
{
    Fixture f;
    f.form->show();
    QApplication::setActiveWindow(f.form.get());
    // Without an active window focusWidget() may be null, and the key clicks below are sent to it.
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    QCOMPARE(QApplication::focusWidget(), f.form->List1);
    // From the list round the window, forwards with Tab and backwards with Shift+Tab.
    auto walk = [&](qsizetype steps, Qt::Key key) {
        // Starting from the list makes every walk independent of where the last one ended.
        f.form->List1->setFocus();
        QStringList seen;
        for (qsizetype i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            seen << QApplication::focusWidget()->objectName();
        }
        return seen;
    };
    // Text1 is missing because a disabled widget is skipped. List1 comes last, as the walk records
    // the stop after each key and so ends where it began.
    QStringList round{"Label2_0", "Label2_1",   "Check1",     "Command1",   "Check2", "Check3",
                      "Check4",   "Command2_0", "Command2_1", "Command2_3", "List1"};
    QCOMPARE(walk(round.size(), Qt::Key_Tab), round);
    // Reversed, the round begins with List1, the starting point; + 1 skips it, leaving Command2_3
    // down to Label2_0, and List1 is added again as the last stop.
    QStringList back(round.crbegin() + 1, round.crend());
    back << "List1";
    QCOMPARE(walk(back.size(), Qt::Key_Backtab), back);
    // The threshold box takes its place once it is enabled.
    f.form->Check3->click();
    // Inserted at index 7, between Check4 and Command2_0, which makes a round of 12 stops.
    round.insert(round.indexOf("Command2_0"), "Text1");
    QCOMPARE(walk(round.size(), Qt::Key_Tab), round);
}

void tst_Form1::escapeAnswersNo_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    // Enter takes the default button, which is "Нет" too: a question that removes something.
    QTest::newRow("Enter") << int(Qt::Key_Return) << false;
    // Space presses the button that has focus, so this row checks the focus, while Enter checks
    // the default button.
    QTest::newRow("Space on the focused Нет") << int(Qt::Key_Space) << false;
}

void tst_Form1::escapeAnswersNo()
{
    QFETCH(int, key);
    QFETCH(bool, answer);
    // The real platform, not the fake one, because the keys must reach an actual message box.
    QtPlatform platform;
    QStringList buttons;
    // Never left open, whatever the key did.
    const MessageBoxWatch watch(
        [&](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons())
                buttons << b->text();
            QTest::keyClick(box.focusWidget() ? box.focusWidget() : &box, Qt::Key(key));
        },
        -1);
    // The call returns only when the box closes, so the watch that presses the key has to exist
    // already.
    QCOMPARE(platform.question(nullptr, "Очистить временную базу?"), answer);
    QCOMPARE(buttons, (QStringList{"Да", "Нет"}));
}

void tst_Form1::windowsHaveFramesAndMargins_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("titled");
    QTest::newRow("main window") << "Form1" << true;
    QTest::newRow("import") << "Form2" << false;
    QTest::newRow("calendar") << "Form3" << false;
    QTest::newRow("name entry") << "Form4" << false;
}

void tst_Form1::windowsHaveFramesAndMargins()
{
    QFETCH(QString, window);
    QFETCH(bool, titled);
    Fixture f;
    // Declared after f, so the dialog is destroyed before the form, state and platform it was
    // given.
    std::unique_ptr<QWidget> dialog;
    if (window == "Form2")
        dialog = std::make_unique<Form2>(*f.form, f.state, f.platform);
    else if (window == "Form3")
        dialog = std::make_unique<Form3>(f.form.get());
    else if (window == "Form4")
        dialog = std::make_unique<Form4>(f.state, f.form.get());
    // No dialog was made for the Form1 row, which checks the main window itself.
    QWidget* w = dialog ? dialog.get() : f.form.get();

    // A fixed border: the main window with its caption and close box, the dialogs with neither,
    // so only their own buttons close them.
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(!flags.testFlag(Qt::FramelessWindowHint));
    // This flag turns off Qt's default title hints; without it the missing caption and buttons
    // would not be reliable.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint) || titled);
    QCOMPARE(flags.testFlag(Qt::WindowTitleHint), titled);
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(flags.testFlag(Qt::WindowCloseButtonHint), titled);
    QCOMPARE(flags.testFlag(Qt::WindowSystemMenuHint), titled);
    QCOMPARE(w->windowTitle().isEmpty(), !titled);
    QCOMPARE(w->minimumSize(), w->maximumSize());

#ifdef KELVORA_HAVE_XCB
    // Under X11: a border and nothing else, since without a title the window manager draws none.
    if (!titled && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The hints are read from the native window, so it has to be on screen first.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QList<quint32> hints = motifHints(w);
        // The list is empty when the property is absent, so the size is checked before any
        // indexing.
        QCOMPARE(hints.size(), 3);
        QVERIFY(hints[0] & 2u);     // decorations given
        // Compared as a whole, since a further bit would ask for a title or other decoration as
        // well.
        QCOMPARE(hints[2], 2u);     // the border only
        QVERIFY(!(hints[1] & 32u)); // no close
        w->hide();
    }
#endif

    // No label and no status line on the window's edge: at least four pixels inside it.
    const QRect inner = w->rect().adjusted(4, 4, -4, -4);
    for (QLabel* label : w->findChildren<QLabel*>()) {
        // A label's own position counts from its parent, which may be a frame, so it is mapped to
        // the window before comparing. For the 358 by 311 main window the allowed area runs from 4
        // to 353 across and from 4 to 306 down.
        const QRect at(label->mapTo(w, QPoint(0, 0)), label->size());
        QVERIFY2(inner.contains(at), qPrintable(label->objectName()));
    }
}

// Half the spare room, with the fraction cut toward zero: (1025 - 100) / 2 = 462.5 gives 462, and
// (300 - 401) / 2 = -50.5 gives -50, where rounding down would give -51. A window larger than the
// screen keeps its negative origin and is not moved to 0.
void tst_Form1::centring_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("origin");
    QTest::newRow("fits") << QSize(1024, 768) << QSize(358, 311) << QPoint(333, 228);
    QTest::newRow("odd") << QSize(1025, 769) << QSize(100, 100) << QPoint(462, 334);
    QTest::newRow("too wide") << QSize(300, 200) << QSize(401, 301) << QPoint(-50, -50);
}

void tst_Form1::centring()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, origin);
    // Both arguments are QSize, so swapping them still compiles but turns the first row's 333 into
    // -333.
    QCOMPARE(centredOrigin(screen, window), origin);
}

// Supplies main() with a QApplication, which the widgets need. As the Q_OBJECT class is defined in
// a .cpp, its moc output has to be included after it.
QTEST_MAIN(tst_Form1)
#include "tst_form1.moc"
