/*
 * Drives the report command two ways, by the main window's button and by runReportVerb, and checks
 * the messages, files, opened pages and status line that follow. A window test typically builds a
 * Window, selects users, sets a period, presses Command2[0] and reads what the platform object
 * recorded instead of real boxes and browsers. Window reports land in the folder that TMPDIR
 * names; initTestCase points it at a private folder before the tests, and init removes the pages
 * left there. commandLineWritesTheWindowsFiles ties both ways together by comparing their pages
 * line by line.
 */
#include "ReportFixture.h"

#include "common/AppState.h"
#include "common/CliArgs.h"
#include "reports/Form3.h"
#include "reports/ReportCommand.h"
#include "reports/ReportFiles.h"
#include "reports/ReportPeriod.h"
#include "reports/ReportVerb.h"
#include "shell/Form1.h"
#include "shell/QtPlatform.h"
#include "support/CliRunner.h"
#include "support/FakePlatform.h"
#include "support/MainWindowFixture.h"
#include "support/WidgetInput.h"
#include "ui/ClickableLabel.h"
#include "ui/DayField.h"
#include "ui/UserList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Also tells whether the window was disabled whenever the work let events run.
struct WatchingPlatform : FakePlatform
{
    // Null until the form is loaded, so events run while loading are not judged.
    QWidget* window = nullptr;
    // Once set it stays set: a single moment with the window enabled is enough to fail the check.
    bool enabledDuringWork = false;
    void processEvents() override
    {
        // The base runs first, so the window is judged as it stands after the events.
        FakePlatform::processEvents();
        if (window && window->isEnabled())
            enabledDuringWork = true;
    }
};

// A loaded main window over a fresh fixture database. The order of members matters: window is
// built from the path of f, and the references bind to members of window, so f must come first and
// the references last.
struct Window
{
    ReportFixture f;
    MainWindowFixture<WatchingPlatform> window{f.t.path()};
    AppState& state = window.state;
    WatchingPlatform& platform = window.platform;
    std::unique_ptr<Form1>& form = window.form;

    Window()
    {
        window.load();
        // Set only after load, which starts the watch for the work that a test itself sets off.
        platform.window = form.get();
    }
    void period(const QString& from, const QString& to)
    {
        // Writes the state directly and leaves the date fields alone. A text that is no day, the
        // empty one included, becomes a null date, which is how a test leaves one end open.
        state.PeriodStart = day(from);
        state.PeriodEnd = day(to);
    }
    // click() returns after the connected handler has run, so a test can check the results on its
    // next line.
    void report() { form->Command2[0]->click(); }
};

QStringList reportFiles()
{
    // Gives bare names, so a caller needing a path must join them with the folder, as init does.
    // CSV files are not counted.
    return QDir(ReportFiles::temporaryFolder()).entryList({QStringLiteral("*.html")}, QDir::Files);
}

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data, and calls init before every
// data row, not just once per test function.
class tst_ReportCommand : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void thresholdBoxFollowsCheck3();
    void calendarPicksTheDay();
    void dateFieldsFromTheKeyboard_data();
    void dateFieldsFromTheKeyboard();
    void calendarTakesEnter_data();
    void calendarTakesEnter();
    void dayTypedIntoTheField_data();
    void dayTypedIntoTheField();
    void incompletePeriodStopsEverything();
    void noUserSelected();
    void negativeThresholdIsReportedAndIgnored();
    void reportOpensBothFiles();
    void periodInTheWrongOrder();
    void statusLineKeepsTheFiles();
    void summaryBoxAddsTheSummary();
    void browserThatCannotStartNamesTheFiles_data();
    void browserThatCannotStartNamesTheFiles();
    void asRootTheRealMessageNamesEveryFile();
    void failingRunLeavesTheWindowUsable();
    void commandLineWritesTheWindowsFiles_data();
    void commandLineWritesTheWindowsFiles();
    void commandLineFindsUsersInAnyLetterCase_data();
    void commandLineFindsUsersInAnyLetterCase();
    void commandLineRefusesBadArguments_data();
    void commandLineRefusesBadArguments();

private:
    // Lives as long as the test object; its destructor deletes the folder with whatever reports
    // are in it.
    QTemporaryDir m_tmp;
};

void tst_ReportCommand::initTestCase()
{
    // Reports of the window go to the temporary folder: this test's own.
    QVERIFY(m_tmp.isValid());
#ifdef Q_OS_LINUX
    // Holds for the whole process, so every test that changes it has to put this value back.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
#else
    // A skip inside initTestCase skips all the tests of this class.
    QSKIP("the report folder is redirected through TMPDIR");
#endif
}

void tst_ReportCommand::init()
{
    // Pages left by an earlier test or data row would spoil the exact counts that tests expect
    // from reportFiles().
    for (const QString& name : reportFiles())
        QFile::remove(QDir(m_tmp.path()).filePath(name));
}

void tst_ReportCommand::thresholdBoxFollowsCheck3()
{
    Window w;
    QVERIFY(!w.form->Text1->isEnabled());
    w.form->Check3->click();
    QVERIFY(w.form->Text1->isEnabled());
    QVERIFY(w.form->Label4->isEnabled());
    // The second click must bring back the first state, for the field and its label alike.
    w.form->Check3->click();
    QVERIFY(!w.form->Text1->isEnabled());
    QVERIFY(!w.form->Label4->isEnabled());
}

void tst_ReportCommand::calendarPicksTheDay()
{
    Window w;
    // Takes the selected day at each opening of the calendar. A null date is added after it when
    // the page shown is of another month, which pushes later entries along.
    QList<QDate> shown;
    QDate toPick;
    QString button;
    // Everything is captured by reference, so the values given to toPick and button further down
    // steer each later opening.
    w.platform.onExec = [&](QDialog& d) {
        auto* form3 = qobject_cast<Form3*>(&d);
        if (!form3)
            return 0;
        auto* calendar = d.findChild<QCalendarWidget*>("Calendar1");
        shown << calendar->selectedDate();
        // The page shown is the selected day's month, not the first month the calendar offers.
        if (calendar->yearShown() != calendar->selectedDate().year() ||
            calendar->monthShown() != calendar->selectedDate().month())
            shown << QDate();
        // A null toPick leaves the calendar on the day it came up with.
        if (toPick.isValid())
            calendar->setSelectedDate(toPick);
        if (button.isEmpty()) {
            d.reject(); // closed by the window manager
        } else {
            d.findChild<QPushButton*>(button)->click();
        }
        return d.result();
    };
    // First pick: today; the day changed and left with "Отмена" is still taken.
    toPick = QDate(2004, 12, 10);
    button = "Command1_1";
    // Emits the signal itself; real keys are tried in dateFieldsFromTheKeyboard.
    w.form->Label2[0]->clicked();
    QCOMPARE(shown.value(0), QDate::currentDate());
    QCOMPARE(w.state.PeriodStart, QDate(2004, 12, 10));
    QCOMPARE(w.form->Label2[0]->text(), "12/10/04");
    // Picking one end must leave the other unset.
    QVERIFY(w.state.PeriodEnd.isNull());

    // The end field, picked with "Готово".
    toPick = QDate(2005, 1, 31);
    button = "Command1_0";
    w.form->Label2[1]->clicked();
    QCOMPARE(w.state.PeriodEnd, QDate(2005, 1, 31));
    QCOMPARE(w.form->Label2[1]->text(), "01/31/05");

    // Again for the start field: it shows the day picked last; closing it keeps that day.
    toPick = QDate();
    button.clear();
    w.form->Label2[0]->clicked();
    // Index 2 is the third opening: the first entry is today's date, the second belongs to the end
    // field.
    QCOMPARE(shown.value(2), QDate(2004, 12, 10));
    QCOMPARE(w.state.PeriodStart, QDate(2004, 12, 10));

    // The calendar offers only the years two digits can name.
    Form3 dialog;
    // The bounds follow from reading two-digit years: 69 means 1969 and 68 means 2068, a span of
    // one hundred years without overlap.
    QCOMPARE(dialog.Calendar1->minimumDate(), QDate(1969, 1, 1));
    QCOMPARE(dialog.Calendar1->maximumDate(), QDate(2068, 12, 31));
    QCOMPARE(dialog.findChild<QPushButton*>("Command1_0")->text(), "Готово");
    QCOMPARE(dialog.findChild<QPushButton*>("Command1_1")->text(), "Отмена");
    // Month and weekday names are Russian whatever the system's locale.
    QCOMPARE(dialog.Calendar1->locale().language(), QLocale::Russian);
}

void tst_ReportCommand::dateFieldsFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // The keypad's Enter has a key code of its own and carries a modifier, so a test for
    // Key_Return without modifiers would miss it.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier) << true;
    QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << false;
    // The same key as the row for F4; only the modifier tells them apart, and here the calendar
    // must stay shut.
    QTest::newRow("Alt+F4") << int(Qt::Key_F4) << int(Qt::AltModifier) << false;
}

void tst_ReportCommand::dateFieldsFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, opens);
    Window w;
    w.form->show();
    // Keyboard focus exists only in the active window; without the wait, focusWidget() could still
    // be null below.
    QApplication::setActiveWindow(w.form.get());
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    ClickableLabel* field = w.form->Label2[1];
    // Reached by Tab from the list and drawn as focused.
    const QImage unfocused = field->grab().toImage();
    w.form->List1->setFocus();
    QTest::keyClick(w.form->List1, Qt::Key_Tab);
    // The second Tab goes to whatever the first one focused, so this also checks the order of the
    // stops: two steps from the list end at Label2[1].
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(field->grab().toImage() != unfocused);

    // Counts openings instead of noting one, so a key that opened the calendar twice would fail
    // too.
    int shown = 0;
    bool closed = false;
    w.platform.onExec = [&](QDialog& d) {
        ++shown;
        auto* calendar = d.findChild<QCalendarWidget*>("Calendar1");
        // The dialog must be visible before the key is sent; otherwise closed would come out true
        // even if Escape did nothing.
        d.show();
        calendar->setSelectedDate(QDate(2005, 1, 31));
        // Escape leaves as "Отмена" does: the day shown is taken.
        QWidget* view = calendar->findChild<QAbstractItemView*>();
        // The key is sent to the calendar's inner view, with the calendar itself as the fallback
        // when no such view is found.
        QTest::keyClick(view ? view : calendar, Qt::Key_Escape);
        closed = !d.isVisible();
        return d.result();
    };
    QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(shown, opens ? 1 : 0);
    // For keys that must not open the calendar the handler never runs, so closed keeps its false.
    QCOMPARE(closed, opens);
    QCOMPARE(w.state.PeriodEnd, opens ? QDate(2005, 1, 31) : QDate());
    QCOMPARE(field->text(), opens ? "01/31/05" : "");
}

void tst_ReportCommand::calendarTakesEnter_data()
{
    // Holds the object name of the widget that gets the Enter.
    QTest::addColumn<QString>("on");
    QTest::newRow("a day") << "Calendar1";
    QTest::newRow("Готово") << "Command1_0";
    QTest::newRow("Отмена") << "Command1_1";
}

// Enter on the calendar's day or on either button closes the dialog with that day, as Space does.
void tst_ReportCommand::calendarTakesEnter()
{
    QFETCH(QString, on);
    Window w;
    bool closed = false;
    w.platform.onExec = [&](QDialog& d) {
        auto* calendar = d.findChild<QCalendarWidget*>("Calendar1");
        d.show();
        calendar->setSelectedDate(QDate(2005, 1, 31));
        // A calendar draws its days in an inner item view, so for the row "a day" that view
        // replaces the calendar as the target.
        QWidget* target = d.findChild<QWidget*>(on);
        if (target == calendar)
            target = calendar->findChild<QAbstractItemView*>();
        if (!target)
            return 0;
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        closed = !d.isVisible();
        // When Enter failed to close the dialog it is closed here, and the test then fails at the
        // check of closed instead of leaving a dialog open.
        if (!closed)
            d.reject();
        return d.result();
    };
    w.form->Label2[1]->clicked();
    QVERIFY(closed);
    QCOMPARE(w.state.PeriodEnd, QDate(2005, 1, 31));
    QCOMPARE(w.form->Label2[1]->text(), "01/31/05");
}

void tst_ReportCommand::dayTypedIntoTheField_data()
{
    QTest::addColumn<QString>("keys");
    // Pressed after the keys: Enter, Escape, or nothing.
    QTest::addColumn<int>("then");
    QTest::addColumn<QString>("shown");
    // A null day means that PeriodStart must keep the 31 January 2005 it held before the keys.
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("status");
    const QString none;
    const QString form = ". Дата вводится в виде ММ/ДД/ГГ (месяц, день, год), например 12/10/04";
    // The keys hold no slashes, so the field has to put them in: 121004 is shown as 12/10/04.
    QTest::newRow("digits") << "121004" << 0 << "12/10/04" << QDate(2004, 12, 10) << none;
    QTest::newRow("as shown") << "12/10/04" << 0 << "12/10/04" << QDate(2004, 12, 10) << none;
    QTest::newRow("one digit and a slash") << "1/5/05" << 0 << "01/05/05" << QDate(2005, 1, 5) << none;
    // Complete in shape but not in the calendar: the typed text stays visible, the stored day is
    // kept and the status line explains.
    QTest::newRow("no such day") << "023005" << 0 << "02/30/05" << QDate() << "Неверная дата: 02/30/05" + form;
    // Four digits alone are no error yet; it is Enter that has them judged, and the message quotes
    // them as shown, 12/10.
    QTest::newRow("Enter too soon") << "1210" << int(Qt::Key_Return) << "12/10" << QDate()
                                    << "Неверная дата: 12/10" + form;
    // Escape drops the half-typed text, shows the old day again and raises no message.
    QTest::newRow("Escape") << "1210" << int(Qt::Key_Escape) << "01/31/05" << QDate() << none;
    // Nothing typed: Enter opens the calendar, as before.
    QTest::newRow("Enter alone") << "" << int(Qt::Key_Return) << "03/03/05" << QDate(2005, 3, 3) << none;
}

void tst_ReportCommand::dayTypedIntoTheField()
{
    QFETCH(QString, keys);
    QFETCH(int, then);
    QFETCH(QString, shown);
    QFETCH(QDate, day);
    QFETCH(QString, status);
    Window w;
    w.platform.onExec = [&](QDialog& d) {
        d.findChild<QCalendarWidget*>("Calendar1")->setSelectedDate(QDate(2005, 3, 3));
        d.accept();
        return d.result();
    };
    // The start field holds a day already: what was typed and given up gives it back.
    w.form->Label2[0]->clicked();
    // The click above took 3 March from the handler. Text and state are now moved to 31 January,
    // so 3 March can appear at the end only if the calendar was opened again.
    w.form->Label2[0]->setText("01/31/05");
    w.state.PeriodStart = QDate(2005, 1, 31);
    // Clears the line, so that a text found there later comes from the typed keys.
    w.form->SetStatus(QString());
    DayField* field = w.form->Label2[0];
    QTest::keyClicks(field, keys);
    // Zero stands for no further key.
    if (then)
        QTest::keyClick(field, Qt::Key(then));
    QCOMPARE(field->text(), shown);
    QCOMPARE(w.state.PeriodStart, day.isValid() ? day : QDate(2005, 1, 31));
    QCOMPARE(w.form->lblStatus->text(), status);
}

void tst_ReportCommand::incompletePeriodStopsEverything()
{
    Window w;
    selectTexts(w.form->List1, {"ONE"});
    // The empty text leaves PeriodEnd null, which makes the period incomplete.
    w.period("12/01/04", "");
    w.form->Check3->click();
    // A second mistake on purpose. Only the message about the period may appear, and the field
    // still reading -1 at the end shows that the threshold was not handled.
    w.form->Text1->setText("-1");
    w.report();
    QCOMPARE(w.platform.messages, {"Обязательно введите дату начала и конца отчетного периода"});
    QVERIFY(reportFiles().isEmpty());
    QVERIFY(w.platform.opened.isEmpty());
    QVERIFY(w.form->isEnabled());
    QCOMPARE(w.form->Text1->text(), "-1");
}

void tst_ReportCommand::noUserSelected()
{
    Window w;
    w.period("12/01/04", "01/31/05");
    // The period is complete here, so the missing selection is the only thing left to complain
    // about.
    w.report();
    QCOMPARE(w.platform.messages, {"Выберите пользователей для отчета."});
    QVERIFY(reportFiles().isEmpty());
    QVERIFY(w.form->isEnabled());
}

void tst_ReportCommand::negativeThresholdIsReportedAndIgnored()
{
    Window w;
    selectTexts(w.form->List1, {"SMALL"});
    w.period("12/01/04", "01/31/05");
    w.form->Check3->click();
    // The leading blank and the fraction must not keep the text from being read as a negative
    // number.
    w.form->Text1->setText(" -1.5");
    w.report();
    QCOMPARE(w.platform.messages, {"Число байт входящего траффика не может быть отрицательным числом, потому фильтр "
                                   "будет игнорирован!"});
    // The field goes back to 2 and the box is cleared, so the window shows the filter as off,
    // which is how the report was made.
    QCOMPARE(w.form->Text1->text(), "2");
    QVERIFY(!w.form->Check3->isChecked());
    QVERIFY(!w.form->Text1->isEnabled());
    QVERIFY(!w.form->Label4->isEnabled());
    // The report went on without a threshold: every small site has its row.
    QCOMPARE(w.platform.opened.size(), 2);
    // SMALL has five sites of 100 to 140 received bytes. The second file opened is the sites page,
    // and each of them must have its own row there.
    QCOMPARE(fileLines(w.platform.opened[1]).filter("tiny").size(), 5);
}

void tst_ReportCommand::reportOpensBothFiles()
{
    Window w;
    selectTexts(w.form->List1, {"TWELVE", "ONE", "GEN1"});
    w.period("12/01/04", "01/31/05");
    w.form->Check2->setChecked(true);
    // The count must grow during the report: if no events had run, enabledDuringWork would be
    // false without proving anything.
    const int eventsBefore = w.platform.eventsRun;
    w.report();
    QVERIFY(w.platform.messages.isEmpty());
    QCOMPARE(w.platform.opened.size(), 2);
    QVERIFY(fileLines(w.platform.opened[0]).value(1).contains("Отчет по траффику"));
    QVERIFY(fileLines(w.platform.opened[1]).value(1).contains("Отчет по посещенным сайтам"));
    // Full report: all twelve sites of one user listed.
    QCOMPARE(fileLines(w.platform.opened[1]).filter("site").size(), 12);
    QCOMPARE(reportFiles().size(), 2);
    // The status line lists the files in the order they were opened.
    QCOMPARE(w.form->lblStatus->text(), w.platform.opened.join("\r\n"));
    QVERIFY(w.platform.eventsRun > eventsBefore);
    QVERIFY(!w.platform.enabledDuringWork);
    QVERIFY(w.form->isEnabled());
}

void tst_ReportCommand::periodInTheWrongOrder()
{
    Window w;
    selectTexts(w.form->List1, {"ONE"});
    // As text 12/31/04 < 01/01/05 would pass; by the calendar the first day is the later one.
    w.period("01/01/05", "12/31/04");
    w.report();
    QCOMPARE(w.platform.messages, {"Начальная дата позже конечной."});
    QVERIFY(reportFiles().isEmpty());
    QVERIFY(w.platform.opened.isEmpty());
    QVERIFY(w.form->isEnabled());
    // The same day at both ends is a period of one day.
    w.platform.messages.clear();
    w.period("12/31/04", "12/31/04");
    w.report();
    QVERIFY(w.platform.messages.isEmpty());
    // ONE has traffic on 12/20/04 and 01/05/05 but none on this day, and both files are written
    // all the same.
    QCOMPARE(reportFiles().size(), 2);
}

void tst_ReportCommand::statusLineKeepsTheFiles()
{
    Window w;
    w.form->show();
    selectTexts(w.form->List1, {"ONE"});
    w.period("12/01/04", "01/31/05");
    w.form->Check4->setChecked(true);
    w.report();
    // The summary box adds a third file to the usual two.
    QCOMPARE(w.platform.opened.size(), 3);
    const QStringList files = w.platform.opened;
    // One request, in order: the openers run one after another (traffic, sites, the summary).
    QCOMPARE(w.platform.openRequests, QList<QStringList>{files});
    QVERIFY(fileLines(files[0]).value(1).contains("Отчет по траффику"));
    QVERIFY(fileLines(files[1]).value(1).contains("Отчет по посещенным сайтам"));
    const QString named = files.join("\r\n");
    QCOMPARE(w.form->lblStatus->text(), named);
    for (const QString& file : files)
        QVERIFY(QFileInfo(file).isFile());

    // The status line and the bare surface leave the names; a hint replaces them for a while.
    moveOver(w.form.get(), w.form->lblStatus->geometry().center());
    QCOMPARE(w.form->lblStatus->text(), named);
    moveOver(w.form.get(), QPoint(2, 2));
    QCOMPARE(w.form->lblStatus->text(), named);
    moveOver(w.form->Command2[0], QPoint(3, 3));
    QCOMPARE(w.form->lblStatus->text(), "Создать отчет по траффику");
    moveOver(w.form.get(), w.form->lblStatus->geometry().center());
    QCOMPARE(w.form->lblStatus->text(), named);

    // A double-click on the line opens the same files again, whatever the line shows.
    w.form->SetStatus("Размер файла a.log= 1 Кбайт");
    // The line now shows other text than the file names, so the window must remember the files
    // apart from what is displayed.
    QTest::mouseDClick(w.form->lblStatus, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(w.platform.opened, files + files);
    // Once another text came, the surface clears the line as before.
    moveOver(w.form.get(), QPoint(2, 2));
    QCOMPARE(w.form->lblStatus->text(), QString());
    // Without a browser (or as root) the message names all three.
    w.platform.browserWorks = false;
    QTest::mouseDClick(w.form->lblStatus, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(w.platform.messages.size(), 1);
    // The first part is the explaining sentence; the paths follow it, one to a line, in the order
    // of opening.
    QCOMPARE(w.platform.messages[0].split("\r\n").mid(1), files);
    // Still three: opening the files again wrote nothing new.
    QCOMPARE(reportFiles().size(), 3);
}

void tst_ReportCommand::summaryBoxAddsTheSummary()
{
    Window w;
    QVERIFY(!w.form->Check4->isChecked());
    selectTexts(w.form->List1, {"TWELVE", "ONE"});
    w.period("12/01/04", "01/31/05");
    w.report();
    QCOMPARE(w.platform.opened.size(), 2);
    // Kept from the run without a summary, to be compared with the same page of the next run.
    const QByteArray traffic = fileLines(w.platform.opened[0]).join("\n").toUtf8();
    w.form->Check4->setChecked(true);
    w.report();
    // Two files from the first run and three from the second, so indices 2, 3 and 4 are the second
    // run's traffic, sites and summary pages.
    QCOMPARE(w.platform.opened.size(), 5);
    QCOMPARE(fileLines(w.platform.opened[2]).join("\n").toUtf8(), traffic);
    QVERIFY(fileLines(w.platform.opened[4]).value(1).contains("Сводка по траффику<br>с 12/01/04 по 01/31/05"));
    // Five files on disk as well: the second run took new names and left the first run's pages in
    // place.
    QCOMPARE(reportFiles().size(), 5);
    // No CSV from the window.
    QCOMPARE(QDir(ReportFiles::temporaryFolder()).entryList({"*.csv"}, QDir::Files).size(), 0);

    w.platform.browserWorks = false;
    w.report();
    QCOMPARE(w.platform.messages.size(), 1);
    const QStringList parts = w.platform.messages[0].split("\r\n");
    // One sentence and three paths.
    QCOMPARE(parts.size(), 4);
    QVERIFY(fileLines(parts[3]).value(1).contains("Сводка по траффику"));
}

void tst_ReportCommand::browserThatCannotStartNamesTheFiles_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<QString>("first");
    QTest::newRow("opener failed") << false << "Не удалось открыть отчеты в браузере. Файлы отчетов:";
    // No browser was tried: the box does not say one failed.
    QTest::newRow("root") << true
                          << "Программа запущена от имени root: отчеты в браузере не открываются. Файлы отчетов:";
}

void tst_ReportCommand::browserThatCannotStartNamesTheFiles()
{
    QFETCH(bool, asRoot);
    QFETCH(QString, first);
    Window w;
    selectTexts(w.form->List1, {"ONE"});
    w.period("12/01/04", "01/31/05");
    // Set for both rows: in the root row the message must blame root, although a browser would
    // have failed too.
    w.platform.browserWorks = false;
    w.platform.asRoot = asRoot;
    w.report();
    const QStringList files = reportFiles();
    QCOMPARE(files.size(), 2);
    // The platform records a request even when the opener fails, so two are expected. As root no
    // request may be made.
    QCOMPARE(w.platform.opened.size(), asRoot ? 0 : 2);
    QCOMPARE(w.platform.messages.size(), 1);
    const QStringList parts = w.platform.messages[0].split("\r\n");
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts[0], first);
    QVERIFY(QFileInfo(parts[1]).isFile());
    QVERIFY(QFileInfo(parts[2]).isFile());
    QVERIFY(fileLines(parts[1]).value(1).contains("Отчет по траффику"));
    QVERIFY(fileLines(parts[2]).value(1).contains("Отчет по посещенным сайтам"));
}

void tst_ReportCommand::asRootTheRealMessageNamesEveryFile()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        QSKIP("needs root: otherwise a real browser would be started");
#else
    QSKIP("root is a Unix matter");
#endif
    ReportFixture f;
    // Uses QtPlatform with its real message boxes, so the Window helper does not fit and its steps
    // are repeated here by hand.
    MainWindowFixture<QtPlatform> window{f.t.path()};
    AppState& state = window.state;
    Form1& form = *window.form;
    // The Window helper loads the form through its fixture; here the load is called directly and
    // must succeed before the list can be used.
    QVERIFY(form.Form_Load());
    form.show();
    selectTexts(form.List1, {"ONE"});
    state.PeriodStart = QDate(2004, 12, 1);
    state.PeriodEnd = QDate(2005, 1, 31);
    form.Check4->setChecked(true);

    // Declared before the watch, whose callback writes to both: locals are destroyed in reverse
    // order, so the watch is gone before they are.
    QString shown;
    int boxes = 0;
    // Whatever the checks find, each box that comes up is closed; the watch goes with the test.
    const MessageBoxWatch watch(
        [&](QMessageBox& box) {
            ++boxes;
            shown = box.text();
        },
        0);
    form.Command2[0]->click();
    QCOMPARE(boxes, 1);
    const QStringList lines = shown.split("\r\n");
    // The sentence and the three files of a report with a summary.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], "Программа запущена от имени root: отчеты в браузере не открываются. Файлы отчетов:");
    for (const QString& file : lines.mid(1))
        QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    QCOMPARE(form.lblStatus->text(), lines.mid(1).join("\r\n"));
}

void tst_ReportCommand::failingRunLeavesTheWindowUsable()
{
    Window w;
    selectTexts(w.form->List1, {"ONE"});
    w.period("12/01/04", "01/31/05");
    // A temporary folder that is not there: the failure is shown, nothing is opened.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.filePath("missing")));
    w.report();
    // Put back before the first check: a failing QCOMPARE leaves the function at once, and later
    // tests would then write to the missing folder.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QCOMPARE(w.platform.messages.size(), 1);
    // The message has to name the folder that could not be used, not just say that something
    // failed.
    QVERIFY(w.platform.messages[0].contains("missing"));
    QVERIFY(w.platform.opened.isEmpty());
    QVERIFY(w.form->isEnabled());
}

void tst_ReportCommand::commandLineWritesTheWindowsFiles_data()
{
    QTest::addColumn<bool>("temp");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("threshold"); // empty: box unchecked
    QTest::addColumn<QStringList>("selection");
    // The logins to select in the window; an empty list stands for all of them.
    QTest::addColumn<QStringList>("window");
    QTest::addColumn<bool>("summary");
    QTest::newRow("default, all users") << false << false << "" << QStringList{"--all-users"} << QStringList{} << false;
    // The arguments name TWELVE first and the window's list names EDGE first, yet the pages must
    // come out the same.
    QTest::newRow("full, two users") << false << true << "" << QStringList{"--user", "TWELVE", "--user", "EDGE"}
                                     << QStringList{"EDGE", "TWELVE"} << false;
    QTest::newRow("threshold 2.5") << false << false << "2.5" << QStringList{"--user", "EDGE", "--user", "GEN2"}
                                   << QStringList{"EDGE", "GEN2"} << false;
    // The group is stored as "Отдел", so this row also checks that its name is found in another
    // letter case.
    QTest::newRow("temporary, group") << true << false << "" << QStringList{"--group", "отдел"}
                                      << QStringList{"GEN1", "GEN5", "ODD"} << false;
    QTest::newRow("summary, group") << false << false << "" << QStringList{"--group", "отдел"}
                                    << QStringList{"GEN1", "GEN5", "ODD"} << true;
    QTest::newRow("summary, all users") << false << true << "1" << QStringList{"--all-users"} << QStringList{} << true;
}

void tst_ReportCommand::commandLineWritesTheWindowsFiles()
{
    QFETCH(bool, temp);
    QFETCH(bool, full);
    QFETCH(QString, threshold);
    QFETCH(QStringList, selection);
    QFETCH(QStringList, window);
    QFETCH(bool, summary);
    Window w;
    const int group = w.f.t.addGroup("Отдел");
    // Done for every row, though only the rows with --group make use of it.
    for (const auto& u : w.f.users)
        if (u.login == "GEN5" || u.login == "ODD" || u.login == "GEN1")
            w.f.t.addMember(u.id, group);
    selectTexts(w.form->List1, window.isEmpty() ? w.f.allLogins() : window);
    w.period("12/01/04", "01/31/05");
    w.form->Check1->setChecked(temp);
    w.form->Check2->setChecked(full);
    if (!threshold.isEmpty()) {
        w.form->Check3->click();
        w.form->Text1->setText(threshold);
    }
    w.form->Check4->setChecked(summary);
    w.report();
    QCOMPARE(w.platform.opened.size(), summary ? 3 : 2);

    QTemporaryDir out;
    // The two dates are written in different notations on purpose, year first and month first; the
    // verb has to take both and print the same heading as the window.
    QStringList args{"--database", w.f.t.path(), "--from", "2004-12-01", "--to", "01/31/05", "--out", out.path()};
    args << selection;
    if (temp)
        args << "--temp";
    if (full)
        args << "--full";
    if (!threshold.isEmpty())
        args << "--threshold" << threshold;
    if (summary)
        args << "--summary";
    const CliResult verb = runVerb(runReportVerb, args);
    QCOMPARE(verb.exitCode, 0);
    const QStringList printed = verb.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(printed.size(), summary ? 3 : 2);
    // --out is passed in every row, also beside --temp, and the files must be in that folder each
    // time.
    QCOMPARE(QFileInfo(printed[0]).absolutePath(), QDir(out.path()).absolutePath());
    // The verb prints its paths in the order in which the window opens its files, so equal indices
    // mean the same kind of page.
    for (int i = 0; i < printed.size(); ++i)
        QCOMPARE(fileLines(printed[i]), fileLines(w.platform.opened[i]));

    // --csv adds a CSV beside each table and prints it after the reports.
    QTemporaryDir csvOut;
    // The argument after --out is replaced by a fresh folder, which keeps the CSV count below free
    // of anything from the first run.
    args[args.indexOf("--out") + 1] = csvOut.path();
    const CliResult withCsv = runVerb(runReportVerb, args + QStringList{"--csv"});
    QCOMPARE(withCsv.exitCode, 0);
    const QStringList all = withCsv.out.split('\n', Qt::SkipEmptyParts);
    // With a summary three pages and four CSV files, without it two pages and two CSV files.
    QCOMPARE(all.size(), summary ? 7 : 4);
    QCOMPARE(QDir(csvOut.path()).entryList({"*.csv"}, QDir::Files).size(), all.size() - printed.size());
    for (int i = 0; i < all.size(); ++i) {
        QVERIFY2(QFileInfo(all[i]).isFile(), qPrintable(all[i]));
        // Asking for CSV must leave the pages themselves unchanged.
        if (i < printed.size())
            QCOMPARE(fileLines(all[i]), fileLines(printed[i]));
        else
            QVERIFY(all[i].endsWith(".csv"));
    }
}

void tst_ReportCommand::commandLineFindsUsersInAnyLetterCase_data()
{
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("Cyrillic, either case") << QStringList{"Петров"} << QStringList{"Петров большой", "Петров малый"};
    QTest::newRow("Cyrillic, upper case") << QStringList{"ПЕТРОВ"} << QStringList{"Петров большой", "Петров малый"};
    // Ё lies outside the unbroken run of the other Russian letters in Unicode and at another
    // distance from its small letter, so a fold by one fixed offset would miss it.
    QTest::newRow("Ё") << QStringList{"ёЖИК"} << QStringList{"Ёжик"};
    QTest::newRow("Latin") << QStringList{"one"} << QStringList{"Один сайт"};
    // Either word alone already finds both users.
    QTest::newRow("named twice") << QStringList{"петров", "ПЕТРОВ"} << QStringList{"Петров большой", "Петров малый"};
}

void tst_ReportCommand::commandLineFindsUsersInAnyLetterCase()
{
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, reported);
    ReportFixture f;
    QStringList names{"Петров большой", "Петров малый", "Ёжик", "Сидоров"};
    QStringList logins{"ПЕТРОВ", "петров", "ЁЖИК", "СИДОРОВ"};
    // The server keeps one user per login whatever its letter case: the second Петров cannot be stored.
    if (TestDatabase::onServer()) {
        // The same index leaves both lists, which keeps logins and names paired. The last loop
        // runs over names, so it no longer asks for the user left out.
        names.removeAt(1);
        logins.removeAt(1);
    }
    // Every added user gets one row inside the period, so a name missing from the page means the
    // user was not chosen.
    for (int i = 0; i < logins.size(); ++i)
        f.traffic("Traf", f.add(logins[i], names[i]), "ru.example", 1, 5000 + i, "12/20/04");
    QTemporaryDir out;
    QStringList args{"--database", f.t.path(), "--from", "12/01/04", "--to", "12/31/04", "--out", out.path()};
    for (const QString& login : wanted)
        args << "--user" << login;
    const CliResult verb = runVerb(runReportVerb, args);
    QCOMPARE(verb.exitCode, 0);
    // The first path printed is the traffic page, which carries the display names.
    const QString traffic = fileLines(verb.out.split('\n').value(0)).join('\n');
    // Checks both directions: wanted names must be there and the others must not. The fixture's
    // ONE, shown as "Один сайт", has traffic in December too and would appear if chosen.
    for (const QString& name : names + QStringList{"Один сайт"})
        QVERIFY2(traffic.contains(name) == reported.contains(name), qPrintable(name));
}

void tst_ReportCommand::commandLineRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    // A piece of text that the error must contain, as a rule the argument that was refused.
    QTest::addColumn<QString>("error");
    const QStringList period{"--from", "12/01/04", "--to", "01/31/05"};
    QTest::newRow("unknown login") << period + QStringList{"--user", "nobody"} << "nobody";
    QTest::newRow("period in the wrong order")
        << QStringList{"--from", "2005-01-01", "--to", "12/31/04", "--all-users"} << "Начальная дата позже конечной.";
    QTest::newRow("unknown group") << period + QStringList{"--group", "нет"} << "нет";
    // The test adds this group without members: a group that exists but selects nobody is refused
    // like an unknown one.
    QTest::newRow("empty group") << period + QStringList{"--group", "пустая"} << "пустая";
    QTest::newRow("february 30") << QStringList{"--from", "02/30/05", "--to", "03/01/05", "--all-users"} << "02/30/05";
    // A real day, but its year would shrink to 69, which is read back as 1969.
    QTest::newRow("outside the window") << QStringList{"--from", "2069-01-01", "--to", "2069-01-31", "--all-users"}
                                        << "2069-01-01";
    QTest::newRow("not a day") << QStringList{"--from", "yesterday", "--to", "01/31/05", "--all-users"} << "yesterday";
    QTest::newRow("no end") << QStringList{"--from", "12/01/04", "--all-users"} << "--to";
    QTest::newRow("negative threshold") << period + QStringList{"--all-users", "--threshold", "-1"} << "-1";
    QTest::newRow("threshold of letters") << period + QStringList{"--all-users", "--threshold", "abc"} << "abc";
    QTest::newRow("unknown option") << period + QStringList{"--all-users", "--colour"} << "--colour";
    // With no selection there is no bad argument to quote, so the error must name an option that
    // would have helped.
    QTest::newRow("no selection") << period << "--all-users";
    QTest::newRow("two selections") << period + QStringList{"--all-users", "--user", "ONE"} << "--all-users";
    // Brings an --out of its own, so the test body adds none.
    QTest::newRow("missing out folder") << period + QStringList{"--all-users", "--out", "/nonexistent/dir"}
                                        << "/nonexistent/dir";
    QTest::newRow("stray argument") << period + QStringList{"--all-users", "extra"} << "extra";
}

void tst_ReportCommand::commandLineRefusesBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    ReportFixture f;
    f.t.addGroup("Пустая");
    QTemporaryDir out;
    // A second --out would override or contradict the one a row supplies.
    if (!args.contains("--out"))
        args << "--out" << out.path();
    const CliResult verb = runVerb(runReportVerb, QStringList{"--database", f.t.path()} + args);
    QCOMPARE(verb.exitCode, 2);
    // Nothing on standard output, so a script that reads paths from it gets none.
    QVERIFY(verb.out.isEmpty());
    // The error is exactly one line.
    QCOMPARE(verb.err.count('\n'), 1);
    QVERIFY2(verb.err.contains(error), qPrintable(verb.err));
    // Refusal has to come before any writing: neither the chosen folder nor the temporary one may
    // hold a file.
    QVERIFY(QDir(out.path()).isEmpty());
    QVERIFY(reportFiles().isEmpty());
}

// Supplies a main with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(tst_ReportCommand)
#include "tst_reportcommand.moc"
