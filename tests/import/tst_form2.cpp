/*
 * Drives the log import dialog from end to end: log files are written to a temporary folder,
 * picked in the dialog and imported, and the result is read back from the database, the message
 * boxes and the main window's status line. A fixture joins a scratch database, the main window and
 * a fake platform, which runs the test's code in place of a modal loop, records messages and
 * questions and hands out prepared answers. The dialog object outlives its showings, so a test can
 * open it again and see which choices it kept. Waiting is tested with a second connection that
 * holds the write lock, released or cancelled from the hook that runs when the program lets events
 * be processed. Most tests end on the table rows, and those about repeated, replaced or undone
 * imports also compare the import ledger with them.
 */
#include "Gzip.h"

#include "common/AppState.h"
#include "data/Location.h"
#include "data/DbError.h"
#include "data/Transaction.h"
#include "import/DirList.h"
#include "import/Form2.h"
#include "import/ImportCommand.h"
#include "import/ImportLedger.h"
#include "shell/Form1.h"
#include "shell/QtPlatform.h"
#include "support/CliRunner.h"
#include "support/FakePlatform.h"
#include "support/MainWindowFixture.h"
#include "support/PgScratch.h"
#include "support/LogWriter.h"
#include "support/TestDatabase.h"
#include "support/WidgetChecks.h"
#include "support/WidgetInput.h"
#include "ui/Geometry.h"
#include "ui/UserList.h"

#include <QCheckBox>
#include <QDialog>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The order of the members matters: the window is built from the database's path, and the
// references below it bind to the window's own members, so they must come after it. Destruction
// runs the other way round, with the database going last.
struct Fixture
{
    TestDatabase t;
    MainWindowFixture<> window{t.path()};
    AppState& state = window.state;
    FakePlatform& platform = window.platform;
    std::unique_ptr<Form1>& form = window.form;
    QTemporaryDir logs;

    // The window's state gets its own connection to the file that `t` also has open. Tests write
    // through the dialog on this one and read back through `t`, so they see what was really
    // committed.
    Fixture() { state.db.open(Location(t.path())); }
    ImportCommand& command() { return form->importCommand(); }
    // Opens the dialog; inside runs while it is "shown".
    void open(const std::function<void(Form2&)>& inside)
    {
        // Stands in for the modal loop: whatever dialog the platform is asked to run is handed to
        // the test as a Form2, without a type check. A failed QCOMPARE or QVERIFY inside the
        // test's lambda leaves just that lambda, so the statements after `open` still run.
        platform.onExec = [&](QDialog& d) {
            inside(static_cast<Form2&>(d));
            return 0;
        };
        command().Command2_1_Click();
    }
};

// Writes the smallest log that yields a record: a request line and the traffic line of the same
// session. That is two lines read and one row added, with `bytes` in its recv column; several
// tests tell the files apart by that number.
QString writeLog(const QString& path, const QString& login, int session, qint64 bytes)
{
    LogWriter w;
    w.request("03/01/24", login, session, "http://site.example/").traffic("03/01/24", login, session, 1, bytes);
    return w.write(path);
}

} // namespace

// Qt Test calls a slot ending in `_data` first and then runs its namesake once per row. Every run
// builds its own fixture, so no database, folder or dialog carries over from one test to the next.
class tst_Form2 : public QObject
{
    Q_OBJECT
private slots:
    void controlsStandWhereDrawn_data();
    void controlsStandWhereDrawn();
    void firstShowingListsNoFile();
    void listsLogFilesOnly();
    void importsRotatedLogs();
    void clickLeavesTheHighlightOnTheShownFolder();
    void longNamesShowWholeInATooltip();
    void fileSize_data();
    void fileSize();
    void vanishedFileGivesAMessage();
    void importBatch();
    void badInputStopsTheBatch();
    void badLinesSkippedAsConfigured();
    void cancelKeepsEverything();
    void escapeCancelsButNotDuringABatch();
    void unreadableDriveFallsBack();
    void unreadableFolderIsNotEntered_data();
    void unreadableFolderIsNotEntered();
    void busyDatabase();
    void waitCanBeCancelled_data();
    void waitCanBeCancelled();
    void sameFileAsksFirst_data();
    void sameFileAsksFirst();
    void grownFileAsksFirst_data();
    void grownFileAsksFirst();
    void undoFromTheFileMenu();
    void undoWaitsForAnotherProgram_data();
    void undoWaitsForAnotherProgram();
    void openQuestionLeavesTheDatabaseFree();
    void readOnlyFileRefuses();
};

// Positions and sizes are in twips, not pixels; the test converts them when it compares. An empty
// caption belongs to a control that has none of its own, such as a list.
void tst_Form2::controlsStandWhereDrawn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twipsGeometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label1") << "Label1" << QRect(120, 120, 1215, 255) << "Импорт данных";
    QTest::newRow("Drive1") << "Drive1" << QRect(120, 360, 1935, 315) << "";
    QTest::newRow("Dir1") << "Dir1" << QRect(120, 720, 1935, 1890) << "";
    QTest::newRow("List1") << "List1" << QRect(2160, 360, 1935, 2175) << "";
    QTest::newRow("Check1") << "Check1" << QRect(1200, 2640, 1815, 375) << "Во временную базу";
    QTest::newRow("Check2") << "Check2" << QRect(120, 3720, 3975, 375) << "Пропускать нераспознанные строки";
    QTest::newRow("Command1_0") << "Command1_0" << QRect(720, 3120, 1215, 495) << "Импорт";
    QTest::newRow("Command1_1") << "Command1_1" << QRect(2040, 3120, 1215, 495) << "Отмена";
}

void tst_Form2::controlsStandWhereDrawn()
{
    QFETCH(QString, name);
    QFETCH(QRect, twipsGeometry);
    QFETCH(QString, caption);
    Fixture f;
    f.open([&](Form2& d) {
        // The size leaves an even margin around the controls: Check2 ends at 120 + 3975 = 4095
        // across and 3720 + 375 = 4095 down, which is 120 twips short of 4215 both ways.
        QCOMPARE(d.size(), QSize(twips(4215), twips(4215)));
        checkEdgeRoom(&d);
        checkPlacement(&d, name, twipsGeometry, caption);
        // A failed check inside checkPlacement returns from that helper alone, so the lambda has
        // to ask whether the test has failed before it goes on with the widget.
        if (QTest::currentTestFailed())
            return;
        QWidget* w = d.findChild<QWidget*>(name);
        // The cast gives null for every row but the two buttons. Neither may be a default button,
        // or Enter pressed in the folder list could start or cancel an import instead of opening
        // the folder.
        if (auto* p = qobject_cast<QPushButton*>(w)) {
            QVERIFY(!p->isDefault());
            QVERIFY(!p->autoDefault());
        }
        QVERIFY(!d.Check1->isChecked());
        QCOMPARE(d.List1->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(d.Drive1->count() > 0);
#ifndef Q_OS_WIN
        QCOMPARE(d.Drive1->itemText(0), "/");
        // Mounts of the kernel's pseudo file systems hold no logs, so the drive list must leave
        // them out.
        for (int i = 0; i < d.Drive1->count(); ++i)
            QVERIFY2(!d.Drive1->itemText(i).startsWith("/proc") && !d.Drive1->itemText(i).startsWith("/sys"),
                     qPrintable(d.Drive1->itemText(i)));
#endif
    });
}

// The dialog starts in the program's current folder but lists nothing there, even though that
// folder holds a log. Setting the same path explicitly fills the list, so setPath must not skip
// its work when the path is unchanged.
void tst_Form2::firstShowingListsNoFile()
{
    Fixture f;
    writeLog(f.logs.filePath("a.log"), "u", 1, 5);
    // The current folder belongs to the whole process, so it is remembered here and put back at
    // the end. Otherwise later tests would start in a temporary folder that no longer exists.
    const QString before = QDir::currentPath();
    QDir::setCurrent(f.logs.path());
    f.open([&](Form2& d) {
        QCOMPARE(d.Dir1->path(), QDir(f.logs.path()).absolutePath());
        QCOMPARE(d.List1->count(), 0);
        d.Dir1->setPath(f.logs.path());
        QCOMPARE(itemTexts(d.List1), QStringList{"a.log"});
    });
    QDir::setCurrent(before);
}

// Of the fifteen names written, seven are listed: plain logs, a numbered or eight-digit dated
// suffix, and either of these or the plain name with a gz ending, in any letter case.
void tst_Form2::listsLogFilesOnly()
{
    Fixture f;
    QDir dir(f.logs.path());
    // Rotated and compressed ones too, but not a backup copy or a day that is not eight digits.
    for (const char* name :
         {"b.log", "A.LOG", "c.txt", ".hidden.log", "x.log.bak", "b.log.1", "b.log.12.gz", "b.log-20240301",
          "B.LOG-20240302.GZ", "b.log.gz", "b.log-2024", "b.log.1.bak", "b.log.x", "b.gz", ".b.log.1"})
        writeLog(dir.filePath(name), "u", 1, 5);
    // Folders whose names match the patterns must stay out of the file list; the first also serves
    // below as a folder with nothing in it.
    dir.mkdir("folder.log");
    dir.mkdir("folder.log.1");
    f.open([&](Form2& d) {
        QVERIFY(d.Dir1->setPath(f.logs.path()));
        // The order goes by character code, not by alphabet: capitals come before small letters,
        // and `-` before `.`, so b.log-20240301 precedes b.log.1.
        QCOMPARE(itemTexts(d.List1), (QStringList{"A.LOG", "B.LOG-20240302.GZ", "b.log", "b.log-20240301", "b.log.1",
                                                  "b.log.12.gz", "b.log.gz"}));
        // Callers append a file name straight to this path, so it has to end in a separator.
        QVERIFY(d.folderPath().endsWith(QDir::separator()));
        QCOMPARE(d.folderPath(), QDir::toNativeSeparators(dir.absolutePath()) + QDir::separator());
        // A folder with no log files, then one that cannot be entered.
        QVERIFY(d.Dir1->setPath(dir.filePath("folder.log")));
        QCOMPARE(d.List1->count(), 0);
        // A refused folder returns false and leaves the dialog on the one it had, so the path and
        // the file list never disagree.
        QVERIFY(!d.Dir1->setPath(dir.filePath("missing")));
        QCOMPARE(d.Dir1->path(), dir.filePath("folder.log"));
    });
}

// Yesterday's log and the one before, compressed, as logrotate leaves them beside today's.
void tst_Form2::importsRotatedLogs()
{
    Fixture f;
    QDir dir(f.logs.path());
    // Makes one line in Squid's own format, stamped `day` days before a fixed midnight: day 1
    // gives 1712016000 - 86400 = 1711929600. The placeholders are filled in order, so the bytes go
    // to %2 and the login to %3.
    const auto squid = [](int day, const char* user, int bytes) {
        return QStringLiteral(
                   "%1.000 120 10.0.0.5 TCP_MISS/200 %2 GET http://s.example/x %3 DIRECT/1.2.3.4 text/html\n")
            .arg(1712016000 - day * 86400)
            .arg(bytes)
            .arg(QLatin1String(user))
            .toLatin1();
    };
    // The file object closes when the lambda ends, which flushes the bytes to disk before the
    // dialog reads them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("access.log", squid(0, "today", 100));
    write("access.log.1", squid(1, "yesterday", 200));
    write("access.log.2.gz", gzip(squid(2, "before", 300)));
    f.open([&](Form2& d) {
        QVERIFY(d.Dir1->setPath(f.logs.path()));
        QCOMPARE(itemTexts(d.List1), (QStringList{"access.log", "access.log.1", "access.log.2.gz"}));
        d.List1->selectAll();
        d.Command1[0]->click();
    });
    // One box reports the whole batch, not one per file. Just its beginning is compared, because
    // the text goes on with the elapsed time, which this test does not fix.
    QCOMPARE(f.platform.messages.size(), 1);
    QVERIFY2(f.platform.messages[0].startsWith("Импортирование логов заняло"), qPrintable(f.platform.messages[0]));
    // The byte counts differ by file, so ordering by recv shows that all three came in, the
    // compressed one included. Logins are stored in capitals, whatever the log has.
    QCOMPARE(f.t.scalar("SELECT group_concat(u.name || '=' || t.recv) FROM (SELECT * FROM Traf ORDER BY recv) t "
                        "JOIN Users u ON u.id = t.user_id"),
             "TODAY=100,YESTERDAY=200,BEFORE=300");
}

// One click on another folder enters nothing: the highlight goes back to the folder whose files are
// listed; a double-click enters it, and the arrows and Enter still do.
void tst_Form2::clickLeavesTheHighlightOnTheShownFolder()
{
    Fixture f;
    QDir dir(f.logs.path());
    writeLog(dir.filePath("here.log"), "u", 1, 5);
    dir.mkdir("sub");
    writeLog(dir.filePath("sub/there.log"), "u", 1, 5);
    f.open([&](Form2& d) {
        d.show();
        // The fake platform does not show the dialog by itself. Real mouse and key events need it
        // on the screen, with its list laid out, before item rectangles mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.Dir1->setPath(f.logs.path()));
        const int shownRow = d.Dir1->currentRow();
        // The search is by the end of the text, so it does not depend on what stands before the
        // folder's name in the row. A missing row gives null, which the next check catches before
        // it is used.
        QListWidgetItem* sub = d.Dir1->findItems("sub", Qt::MatchEndsWith).value(0);
        QVERIFY(sub);
        const QPoint at = d.Dir1->visualItemRect(sub).center();
        QTest::mouseClick(d.Dir1->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(d.Dir1->currentRow(), shownRow);
        QCOMPARE(d.Dir1->currentItem()->isSelected(), true);
        QCOMPARE(itemTexts(d.List1), QStringList{"here.log"});
        QTest::mouseDClick(d.Dir1->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(d.Dir1->path(), dir.filePath("sub"));
        QCOMPARE(itemTexts(d.List1), QStringList{"there.log"});
        // Up with the keyboard: the arrow moves the highlight, Enter opens.
        d.Dir1->setFocus();
        QTest::keyClick(d.Dir1, Qt::Key_Up);
        // The folder `sub` has no subfolders, so it is the last row of the list. Up therefore
        // lands on its parent at count() - 2, and Enter opens that.
        QCOMPARE(d.Dir1->currentRow(), d.Dir1->count() - 2);
        QTest::keyClick(d.Dir1, Qt::Key_Return);
        QCOMPARE(d.Dir1->path(), dir.absolutePath());
        d.Command1[1]->click();
    });
}

// A tooltip is set for the name that does not fit the list and left empty for the short one, where
// it would tell nothing new.
void tst_Form2::longNamesShowWholeInATooltip()
{
    Fixture f;
    const QString longName = "access-proxy-gateway-main-office-2024-03-01.log";
    writeLog(f.logs.filePath(longName), "u", 1, 5);
    writeLog(f.logs.filePath("a.log"), "u", 1, 5);
    f.open([&](Form2& d) {
        QVERIFY(d.Dir1->setPath(f.logs.path()));
        QCOMPARE(itemTexts(d.List1), (QStringList{"a.log", longName}));
        QCOMPARE(d.List1->item(0)->toolTip(), QString());
        QCOMPARE(d.List1->item(1)->toolTip(), longName);
    });
}

// Sizes are whole kilobytes of 1024 bytes, cut and not rounded: 1500000 / 1024 = 1464.8 shows as 1
// 464, and 56000 / 1024 = 54.7 as 54. Below a thousand a space stands after the equals sign.
void tst_Form2::fileSize_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("status");
    QTest::newRow("thousands") << 1500000 << "Размер файла 0412.log=1 464 Кбайт";
    QTest::newRow("under a thousand") << 56000 << "Размер файла 0412.log= 54 Кбайт";
    QTest::newRow("empty") << 0 << "Размер файла 0412.log= 0 Кбайт";
}

void tst_Form2::fileSize()
{
    QFETCH(int, bytes);
    QFETCH(QString, status);
    Fixture f;
    QFile file(f.logs.filePath("0412.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    // Closed before the dialog opens, so that the buffered bytes are on disk when the size is
    // read.
    file.close();
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        d.List1->setCurrentRow(0);
        // Calls the double-click handler directly on the current row, which makes showing the
        // dialog unnecessary. The answer goes to the main window's status line, so it can still be
        // read after the dialog has gone.
        d.List1_DblClick();
    });
    QCOMPARE(f.form->lblStatus->text(), status);
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_Form2::vanishedFileGivesAMessage()
{
    Fixture f;
    writeLog(f.logs.filePath("gone.log"), "u", 1, 5);
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        d.List1->setCurrentRow(0);
        // The file goes after it was listed, so its row is still there and the failure comes when
        // its size is asked for. It must end in one message, not in an exception out of the
        // handler.
        QFile::remove(f.logs.filePath("gone.log"));
        d.List1_DblClick();
    });
    QCOMPARE(f.platform.messages.size(), 1);
    QVERIFY2(f.platform.messages[0].startsWith("Не удалось прочитать файл " +
                                               QDir::toNativeSeparators(f.logs.filePath("gone.log"))),
             qPrintable(f.platform.messages[0]));
}

void tst_Form2::importBatch()
{
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    writeLog(f.logs.filePath("2.log"), "second", 2, 20);
    writeLog(f.logs.filePath("3.log"), "third", 3, 30);
    // The first reading is taken as the start of the batch and the second as its end: 13.34375 -
    // 1.0 = 12.34375. Both values are exact in binary, so the printed number has no rounding tail.
    f.platform.clockReadings = {1.0, 13.34375};
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        selectTexts(d.List1, {"1.log", "3.log"});
        d.Command1[0]->click();
        // The click returns after the whole batch has run, so the dialog must by now be usable
        // again and closed by itself.
        QVERIFY(d.isEnabled());
        QVERIFY(!d.isVisible());
    });
    QCOMPARE(f.platform.messages, QStringList{"Импортирование логов заняло 12.34375 секунд"});
    QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY recv)"), "10,30");
    // The main window's list is refreshed by the import and shows the new logins. SECOND is
    // absent, since 2.log was not selected.
    QCOMPARE(itemTexts(f.form->List1), (QStringList{"FIRST", "THIRD"}));
    // The status line ends with the box's text, not the last file's progress.
    QCOMPARE(f.form->lblStatus->text(), "Импортирование логов заняло 12.34375 секунд");
    QCOMPARE(f.state.users.UserCount, 0);

    // Reopened: the same folder and files, nothing selected after a whole batch; now into Tmp.
    f.open([&](Form2& d) {
        QCOMPARE(itemTexts(d.List1), (QStringList{"1.log", "2.log", "3.log"}));
        QCOMPARE(d.List1->selectedItems().size(), 0);
        d.Check1->setChecked(true);
        selectTexts(d.List1, {"2.log"});
        d.Command1_Click(0);
    });
    QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM Tmp"), "20");
    // The two rows are those of the first batch: the check box moved the whole of the second one
    // into the other table.
    QCOMPARE(f.t.count("Traf"), 2);
}

// The check box starts at the configuration's bad-lines: a bad line is then left out and named at the end, and
// cleared, the next batch refuses the file as before.
void tst_Form2::badLinesSkippedAsConfigured()
{
    Fixture f;
    // Set before the dialog is first opened, because the check box takes its starting state from
    // here.
    f.state.skipBadLines = true;
    LogWriter bad;
    bad.request("03/01/24", "second", 2, "http://site.example/").raw("garbage").traffic("03/01/24", "second", 2, 1, 40);
    bad.write(f.logs.filePath("2.log"));
    f.open([&](Form2& d) {
        QVERIFY(d.Check2->isChecked());
        d.Dir1->setPath(f.logs.path());
        d.List1->selectAll();
        d.Command1_Click(0);
    });
    const QString path = QDir::toNativeSeparators(f.logs.path()) + QDir::separator() + "2.log";
    QCOMPARE(f.platform.messages.size(), 1);
    QVERIFY2(f.platform.messages[0].endsWith(
                 QStringLiteral("\r\nФайл %1: Пропущено нераспознанных строк: 1 (первая: строка 2)").arg(path)),
             qPrintable(f.platform.messages[0]));
    QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM Traf"), "40");
    f.platform.messages.clear();
    f.open([&](Form2& d) {
        d.Check2->setChecked(false);
        // The other table is chosen so that the file does not count as already imported; the batch
        // gets to the bad line without a question first.
        d.Check1->setChecked(true);
        d.List1->selectAll();
        d.Command1_Click(0);
    });
    QCOMPARE(f.platform.messages.size(), 1);
    QVERIFY2(f.platform.messages[0].contains(QStringLiteral("строка 2: мало полей")),
             qPrintable(f.platform.messages[0]));
    QCOMPARE(f.t.count("Tmp"), 0);
}

// Five files, the third bad: the box names the two that are in and the two the batch did not reach.
void tst_Form2::badInputStopsTheBatch()
{
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    writeLog(f.logs.filePath("2.log"), "second", 2, 20);
    LogWriter bad;
    bad.request("03/01/24", "third", 3, "x").raw("03/01/24\tP\tthird\tnot-a-number\tTraffic");
    bad.write(f.logs.filePath("3.log"));
    writeLog(f.logs.filePath("4.log"), "fourth", 4, 40);
    writeLog(f.logs.filePath("5.log"), "fifth", 5, 50);
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        d.List1->selectAll();
        d.Command1_Click(0);
        QVERIFY(!d.isVisible());
    });
    const QString path = QDir::toNativeSeparators(f.logs.path()) + QDir::separator() + "3.log";
    const QString text = "Ошибка в файле " + path +
                         ", строка 2: номер сессии не является целым числом.\r\nФайл не импортирован, импорт "
                         "остановлен.\r\nИмпортированы полностью: 1.log, 2.log\r\n"
                         "Не импортированы (до них импорт не дошел): 4.log, 5.log";
    // The whole text is compared: the failed file with its line and reason, then the files that
    // came in, then those never tried. A maintainer who changes the wording or the line breaks has
    // to change it here too.
    QCOMPARE(f.platform.messages, QStringList{text});
    QCOMPARE(f.form->lblStatus->text(), QString(text).replace("\r\n", " "));
    // A failure takes back its own file alone; files finished earlier in the batch stay. THIRD is
    // missing from the users below as well, although its first line was readable.
    QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY recv)"), "10,20");
    QCOMPARE(itemTexts(f.form->List1), (QStringList{"FIRST", "SECOND"}));
    QCOMPARE(f.state.users.UserCount, 0);
}

void tst_Form2::cancelKeepsEverything()
{
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    writeLog(f.logs.filePath("2.log"), "second", 2, 20);
    // A login that is in the database before the dialog opens shows whether cancelling leaves the
    // main window's list as it was.
    f.t.addUser("KNOWN");
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        selectTexts(d.List1, {"2.log"});
        d.Check1->setChecked(true);
        d.reject(); // Escape
        QVERIFY(!d.isVisible());
    });
    QVERIFY(f.platform.messages.isEmpty());
    QCOMPARE(f.t.count("Traf") + f.t.count("Tmp"), 0);
    QCOMPARE(itemTexts(f.form->List1), QStringList{"KNOWN"});
    f.open([&](Form2& d) {
        // A cancelled showing keeps the folder, the selected file and the check box for the next
        // one. This differs from a finished batch, after which nothing stays selected.
        QCOMPARE(d.Dir1->path(), QDir(f.logs.path()).absolutePath());
        QCOMPARE(d.List1->selectedItems().size(), 1);
        QCOMPARE(d.List1->selectedItems()[0]->text(), "2.log");
        QVERIFY(d.Check1->isChecked());
        d.Command1[1]->click();
    });
    QCOMPARE(f.t.count("Traf") + f.t.count("Tmp"), 0);
    // Closing hides the dialog and does not destroy it; the choices checked above live in that
    // same object.
    QVERIFY(f.command().dialog());
}

void tst_Form2::escapeCancelsButNotDuringABatch()
{
    Fixture f;
    // Long enough for the import to let events run while it reads.
    LogWriter big;
    // 150 sessions of one byte each, all of one login on one site. They make 300 lines to read but
    // add up to a single row of 150 bytes.
    for (int session = 1; session <= 150; ++session)
        big.request("03/01/24", "first", session, "http://site.example/").traffic("03/01/24", "first", session, 1, 1);
    big.write(f.logs.filePath("1.log"));
    writeLog(f.logs.filePath("2.log"), "second", 9999, 20);
    Form2* shown = nullptr;
    bool acted = false;
    bool stayed = false;
    // In the middle of the batch: Escape, and a close by the window manager.
    f.platform.onProcessEvents = [&] {
        // The hook can run many times, also before the dialog is known. `shown` limits it to the
        // batch and `acted` lets it try to close the dialog just once.
        if (!shown || acted)
            return;
        acted = true;
        QTest::keyClick(shown, Qt::Key_Escape);
        shown->reject();
        // Read after both attempts, so a close by either of them would show here.
        stayed = shown->isVisible();
    };
    f.open([&](Form2& d) {
        d.show();
        shown = &d;
        d.Dir1->setPath(f.logs.path());
        d.List1->selectAll();
        d.Command1[0]->click();
        shown = nullptr;
    });
    QVERIFY(acted);
    QVERIFY(stayed);
    // 150 bytes of the first file and 20 of the second: the attempts to close neither cut the
    // running file short nor kept the next one from being read.
    QCOMPARE(f.t.scalar("SELECT sum(recv) FROM Traf"), "170");
    QCOMPARE(f.platform.messages.size(), 1);

    // Outside a batch Escape is "Отмена": the dialog goes, nothing is imported.
    f.open([&](Form2& d) {
        d.show();
        d.List1->selectAll();
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
    });
    // Still the two rows of the first batch, one for each login, though both files were selected
    // when Escape was pressed.
    QCOMPARE(f.t.count("Traf"), 2);
    QCOMPARE(f.platform.messages.size(), 1);
}

void tst_Form2::unreadableDriveFallsBack()
{
    Fixture f;
    f.open([&](Form2& d) {
        d.Drive1->addItem("/no/such/drive", "/no/such/drive");
        // Choosing the entry fires the same change as a user's choice. The folder cannot be read,
        // so the dialog moves to the program's own folder, and the drive box must leave the bad
        // entry too. No message is shown for this.
        d.Drive1->setCurrentIndex(d.Drive1->count() - 1);
        QCOMPARE(d.Dir1->path(), QDir(QCoreApplication::applicationDirPath()).absolutePath());
        QVERIFY(d.Drive1->currentData().toString() != "/no/such/drive");
    });
    QVERIFY(f.platform.messages.isEmpty());
}

void tst_Form2::unreadableFolderIsNotEntered_data()
{
    QTest::addColumn<bool>("byPermission");
    QTest::addColumn<bool>("byKey");
    QTest::newRow("vanished, Enter") << false << true;
    QTest::newRow("vanished, double-click") << false << false;
    QTest::newRow("no right, Enter") << true << true;
    QTest::newRow("no right, double-click") << true << false;
}

void tst_Form2::unreadableFolderIsNotEntered()
{
    QFETCH(bool, byPermission);
    QFETCH(bool, byKey);
#ifdef Q_OS_UNIX
    // The superuser passes over the mode bits, so taking the rights away would not make the folder
    // unreadable and the case would prove nothing.
    if (byPermission && ::geteuid() == 0)
        QSKIP("the administrator reads every folder");
#else
    if (byPermission)
        QSKIP("folder rights are not mode bits here");
#endif
    Fixture f;
    QDir dir(f.logs.path());
    writeLog(dir.filePath("here.log"), "u", 1, 5);
    dir.mkdir("locked");
    // Written while the folder can still be entered. If it were entered by mistake, this file
    // would turn up in the list.
    writeLog(dir.filePath("locked/there.log"), "u", 1, 5);
    f.open([&](Form2& d) {
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.Dir1->setPath(f.logs.path()));
        const int shownRow = d.Dir1->currentRow();
        const QString locked = QDir::toNativeSeparators(dir.absoluteFilePath("locked"));
        // Access is taken away after the parent was listed, so the row is still there to be
        // opened.
        if (byPermission)
            QFile::setPermissions(dir.filePath("locked"), {});
        else
            QVERIFY(QDir(dir.filePath("locked")).removeRecursively());
        const auto items = d.Dir1->findItems("locked", Qt::MatchEndsWith);
        QCOMPARE(items.size(), 1);
        // Moves the highlight without entering the folder, which gives Enter a row to act on. The
        // double-click case sends a single click first, as a real one does.
        d.Dir1->setCurrentItem(items[0]);
        if (byKey) {
            QTest::keyClick(d.Dir1, Qt::Key_Return);
        } else {
            const QPoint at = d.Dir1->visualItemRect(items[0]).center();
            QTest::mouseClick(d.Dir1->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(d.Dir1->viewport(), Qt::LeftButton, {}, at);
        }
        // Given back before the comparisons, since a failing one leaves the lambda at once and the
        // temporary folder could then not be removed.
        if (byPermission)
            QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The highlight stays on the folder whose files are listed, and the administrator is told.
        QCOMPARE(d.Dir1->currentRow(), shownRow);
        QCOMPARE(d.Dir1->path(), dir.absolutePath());
        QCOMPARE(itemTexts(d.List1), QStringList{"here.log"});
        // Exactly one message, although the double-click case sends a click and a double-click to
        // the same row.
        QCOMPARE(f.platform.messages, QStringList{"Нет доступа к папке " + locked + "."});
        d.Command1[1]->click();
    });
}

void tst_Form2::waitCanBeCancelled_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Отмена") << false;
    QTest::newRow("Escape") << true;
}

// Another program takes the database between the first file and the second: the import says so at once,
// only "Отмена" and Escape can be used meanwhile, and either ends the wait before the second file.
void tst_Form2::waitCanBeCancelled()
{
    QFETCH(bool, escape);
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    // Long enough for its reading to let window events run, where the other program takes the database.
    LogWriter second;
    // 500 sessions make 1000 lines, all for one login and one site.
    for (int session = 1; session <= 500; ++session)
        second.request("03/01/24", "second", session, "http://site.example/")
            .traffic("03/01/24", "second", session, 1, 20);
    second.write(f.logs.filePath("2.log"));
    Database other;
    other.open(Location(f.t.path()));
    // The other program does not wait for this one: it takes the lock once it is free.
    other.setBusyWait({1, 0, {}, {}, {}});
    bool locked = false;
    int ticks = 0;
    QString statusWhileWaiting;
    QStringList enabledWhileWaiting;
    bool dialogEnabled = false;
    f.open([&](Form2& d) {
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        f.platform.onProcessEvents = [&] {
            if (!locked) {
                try {
                    // Traf holds one row once the first file is committed and the second is not,
                    // which is the moment to step in.
                    if (other.OpenRecordset("SELECT count(*) FROM Traf").Fields(0).Value().toInt() == 1) {
                        // Takes the write lock at once while others may still read. If the import
                        // holds it just then, this throws, `locked` stays false and the next run
                        // of the hook tries again.
                        other.Execute("BEGIN IMMEDIATE");
                        locked = true;
                    }
                } catch (const DbError&) {
                }
                return;
            }
            // `ticks` grows only while the dialog waits, because the first condition is tested
            // before it. The snapshot and the cancelling therefore happen once, at the first event
            // run of the wait.
            if (!d.waiting() || ticks++ > 0)
                return;
            statusWhileWaiting = f.form->lblStatus->text();
            dialogEnabled = d.isEnabled();
            // Only the dialog's direct children are taken, not the inner parts of its lists, and
            // separate windows are left out. What remains is the controls a user could reach.
            for (QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->isEnabled() && !w->isWindow())
                    enabledWhileWaiting << w->objectName();
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                d.Command1[1]->click();
        };
        d.Dir1->setPath(f.logs.path());
        d.List1->selectAll();
        d.Command1[0]->click();
        // The hook uses the dialog and variables of this test, so it is removed before the checks,
        // and any later event run finds nothing to call.
        f.platform.onProcessEvents = nullptr;
        QVERIFY(!d.isVisible());
        QVERIFY(d.isEnabled());
        // The wait disables the controls one by one and not the dialog as a whole, so each of them
        // must have been enabled again, or the next showing would be half dead.
        for (QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    });
    // The lock is let go before the checks, since a failed one ends the test here.
    other.Execute("ROLLBACK");
    QVERIFY(locked);
    QCOMPARE(statusWhileWaiting,
             "База данных занята другой программой: импорт ждет ее освобождения (не дольше 10 мин.)");
    QVERIFY(dialogEnabled);
    QCOMPARE(enabledWhileWaiting, QStringList{"Command1_1"});
    QCOMPARE(f.platform.messages,
             QStringList{"Ожидание базы данных отменено: файл " + QDir::toNativeSeparators(f.logs.filePath("2.log")) +
                         " не импортирован, импорт остановлен.\r\nИмпортированы полностью: 1.log"});
    // The second file left no part behind: its reading was finished or under way, but nothing had
    // been written.
    QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM Traf"), "10");
    // Not the waiting note, as if it still waited.
    QCOMPARE(f.form->lblStatus->text(), f.platform.messages.value(0).replace("\r\n", " "));
}

void tst_Form2::busyDatabase()
{
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    // Another program holds the write lock.
    Database other;
    other.open(Location(f.t.path()));
    // The lock is taken before the dialog opens, so even the first file cannot be written and the
    // list of imported files in the message is empty.
    other.Execute("BEGIN IMMEDIATE");
    f.open([&](Form2& d) {
        // The import waits up to 10 minutes; here a little past the 2 s after which it says so.
        d.importBusyWaitMs = 2500;
        d.Dir1->setPath(f.logs.path());
        d.List1->selectAll();
        d.Command1_Click(0);
        QVERIFY(!d.isVisible());
        QVERIFY(d.isEnabled());
    });
    other.Execute("ROLLBACK");
    QCOMPARE(f.form->lblStatus->text(), f.platform.messages.value(0).replace("\r\n", " "));
    // A wait that runs out is reported as an error of the file it stopped at, unlike a wait the
    // user cancelled, which has a text of its own.
    QCOMPARE(f.platform.messages,
             QStringList{"Ошибка в файле " + f.logs.filePath("1.log") +
                         ": база данных занята другой программой.\r\n"
                         "Файл не импортирован, импорт остановлен.\r\nИмпортированы полностью: нет"});
    QCOMPARE(f.t.count("Traf"), 0);
    QCOMPARE(f.state.users.UserCount, 0);
}

namespace {

// Imports the files through the dialog, as a click on "Импорт" does.
void importThroughDialog(Fixture& f, const QStringList& names, bool temp = false)
{
    // The folder and the check box are set on every call, because the dialog keeps them from its
    // last showing. Without that, an import after one into Tmp would go to Tmp as well.
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        d.Check1->setChecked(temp);
        selectTexts(d.List1, names);
        d.Command1_Click(0);
    });
}

QString importedAt(Fixture& f, std::int64_t id)
{
    // Import times come from the real clock, so expected texts take them from the ledger. The id
    // must exist there, as the result is used without a check.
    return ImportLedger::find(f.state.db, id)->shownTime();
}

} // namespace

void tst_Form2::sameFileAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Да") << true;
    QTest::newRow("Нет") << false;
}

void tst_Form2::sameFileAsksFirst()
{
    QFETCH(bool, yes);
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    writeLog(f.logs.filePath("2.log"), "second", 2, 20);
    importThroughDialog(f, {"1.log"});
    QCOMPARE(f.platform.questions, QStringList());
    // A copy under another name is the same file too; the batch goes on after it.
    QVERIFY(QFile::copy(f.logs.filePath("1.log"), f.logs.filePath("copy.log")));
    f.platform.messages.clear();
    // One answer for each question, used up in order. 2.log has not been imported before and needs
    // none.
    f.platform.answers = {yes, yes};
    importThroughDialog(f, {"1.log", "copy.log", "2.log"});
    // %1 is the file name and %2 the part about another name, which stays empty when the file
    // comes under the name it was imported with. Identity goes by content, so a renamed copy is
    // recognised.
    const QString question =
        "Файл %1 уже импортирован " + importedAt(f, 1) + "%2 (записей: 1). Импортировать его еще раз?";
    // The copy came in as 1.log: the question says so.
    const QString under = " под именем " + QDir::toNativeSeparators(f.logs.filePath("1.log"));
    if (yes) {
        // Said "Да", the copy is the same file as the two imports before it.
        QCOMPARE(f.platform.questions, (QStringList{question.arg("1.log", ""), question.arg("copy.log", under)}));
        // Three times 10: the first import, the repeated 1.log and its copy, each agreed to
        // separately. With "Нет" there is one, and the 20 of 2.log comes in either way.
        QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY recv)"), "10,10,10,20");
        QVERIFY2(!f.platform.messages.value(0).contains("Пропущены"), qPrintable(f.platform.messages.value(0)));
    } else {
        QCOMPARE(f.platform.questions, (QStringList{question.arg("1.log", ""), question.arg("copy.log", under)}));
        QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY recv)"), "10,20");
        QCOMPARE(f.platform.messages.size(), 1);
        QVERIFY2(f.platform.messages[0].startsWith("Импортирование логов заняло") &&
                     f.platform.messages[0].endsWith(" секунд\r\nПропущены (уже импортированы): 1.log, copy.log"),
                 qPrintable(f.platform.messages[0]));
    }
    QCOMPARE(ledgerMismatches(f.state.db), QString());
    // Into Tmp it is another table: no question.
    f.platform.questions.clear();
    importThroughDialog(f, {"1.log"}, true);
    QCOMPARE(f.platform.questions, QStringList());
    QCOMPARE(f.t.count("Tmp"), 1);
}

void tst_Form2::grownFileAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Да") << true;
    QTest::newRow("Нет") << false;
}

void tst_Form2::grownFileAsksFirst()
{
    QFETCH(bool, yes);
    Fixture f;
    const QString path = f.logs.filePath("day.log");
    // The writer keeps its lines, so writing it again after more calls gives the old content with
    // new lines at its end. That makes the file a grown one and not a different one.
    LogWriter w;
    w.request("03/01/24", "ivan", 1, "http://a.example/").traffic("03/01/24", "ivan", 1, 1, 100);
    // A session open at the end of the first part.
    w.request("03/01/24", "ivan", 2, "http://b.example/");
    w.write(path);
    importThroughDialog(f, {"day.log"});
    // Session 2 has a request but no traffic yet, so it gives no row.
    QCOMPARE(f.t.scalar("SELECT group_concat(url || recv) FROM Traf"), "a.example100");
    w.traffic("03/01/24", "ivan", 2, 1, 200).request("03/01/24", "ivan", 3, "http://a.example/");
    w.traffic("03/01/24", "ivan", 3, 1, 300);
    w.write(path);
    f.platform.answers = {yes};
    // The question stands over a status line without the file's reading progress.
    QStringList statusAtQuestion;
    f.platform.onQuestion = [&] { statusAtQuestion << f.form->lblStatus->text(); };
    // Read before the second import: a replaced import loses its ledger record, and id 1 could
    // then no longer be looked up.
    const QString at = importedAt(f, 1);
    f.platform.messages.clear();
    importThroughDialog(f, {"day.log"});
    QCOMPARE(f.platform.questions,
             QStringList{"Файл day.log дополнен после импорта " + at + ". Заменить прежний импорт новым?"});
    QCOMPARE(statusAtQuestion, QStringList{QString()});
    QCOMPARE(f.platform.messages.size(), 1);
    // Said "Нет", its new part is not in: it is not called imported.
    // Said "Да", the box says the earlier import was replaced.
    QVERIFY2(f.platform.messages[0].endsWith(
                 yes ? " секунд\r\nФайл day.log дополнен после импорта " + at +
                           ": прежний импорт (записей: 1) заменен новым."
                     : QString(" секунд\r\nПропущены дополненные файлы (прежний импорт сохранен): day.log")),
             qPrintable(f.platform.messages[0]));
    QCOMPARE(f.form->lblStatus->text(), QString(f.platform.messages[0]).replace("\r\n", " "));
    // Sessions 1 and 3 share a site: 100 + 300 = 400. Session 2 has its address in the first part
    // and its 200 bytes in the added one, so b.example can come only from reading the file whole.
    QCOMPARE(f.t.scalar("SELECT group_concat(url || recv) FROM (SELECT * FROM Traf ORDER BY url)"),
             yes ? "a.example400,b.example200" : "a.example100");
    // Replacing removes the old record and writes a new one with the next id; the two never stand
    // side by side.
    QCOMPARE(f.t.scalar("SELECT group_concat(id) FROM Imports"), yes ? "2" : "1");
    QCOMPARE(ledgerMismatches(f.state.db), QString());
}

void tst_Form2::undoWaitsForAnotherProgram_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the other lets go") << "released";
    QTest::newRow("Отмена") << "button";
    QTest::newRow("Escape") << "escape";
}

// An undo while another program holds the write lock waits as the window's other writes do: said at once in
// the status line and in a box over the dialog, whose "Отмена" or Escape end the wait with nothing undone.
void tst_Form2::undoWaitsForAnotherProgram()
{
    QFETCH(QString, end);
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    importThroughDialog(f, {"1.log"});
    f.platform.messages.clear();
    Database other;
    other.openLike(f.state.db);
    // The lock lasts as long as this object does; resetting the pointer lets it go.
    auto hold = std::make_unique<Transaction>(other, WriteTables::All);
    QStringList shown;
    QString boxText;
    f.platform.onProcessEvents = [&] {
        shown << f.form->lblStatus->text();
        // Acts on the third event run exactly, so the wait has shown its notice by then and is
        // ended once. The status line is recorded on every run, which lets the first entry prove
        // that the notice came at once.
        if (shown.size() != 3)
            return;
        QDialog* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("WaitBox") && w->isVisible())
                box = qobject_cast<QDialog*>(w);
        if (!box)
            return;
        boxText = box->findChild<QLabel*>(QStringLiteral("WaitText"))->text();
        if (end == QLatin1String("released"))
            hold.reset();
        else if (end == QLatin1String("button"))
            box->findChild<QPushButton*>(QStringLiteral("WaitCancel"))->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    };
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        QListWidgetItem* item = d.List1->findItems("1.log", Qt::MatchExactly).value(0);
        QVERIFY(item);
        d.List1->setCurrentItem(item);
        // An empty popup keeps the menu from being run, while the handler still prepares the
        // action for the clicked file. The action can then be triggered directly.
        d.popup = [](QMenu&, const QPoint&) {};
        d.List1_ContextMenu(d.List1->visualItemRect(item).center());
        d.mnuUndoImport->trigger();
    });
    const QString waiting =
        QStringLiteral("База данных занята другой программой: ожидание ее освобождения (не дольше 10 мин.)...");
    // With fewer runs the hook would never have touched the box, and the checks below would say
    // nothing about how the wait ended.
    QVERIFY(shown.size() >= 3);
    QCOMPARE(shown.first(), waiting);
    QCOMPARE(boxText, waiting);
    // Does nothing if the hook has already released the lock; in the other two cases it frees the
    // database before the rows are counted.
    hold.reset();
    if (end == QLatin1String("released")) {
        QCOMPARE(f.platform.messages, QStringList());
        QCOMPARE(f.t.count("Traf"), 0);
        QCOMPARE(f.form->lblStatus->text(), "Импорт файла 1.log отменен, удалено записей: 1");
    } else {
        QCOMPARE(f.platform.messages, QStringList{"База данных занята другой программой. Повторите позже."});
        QCOMPARE(f.t.count("Traf"), 1);
    }
    // Retries while events are processed, since the box may take a few more turns to go.
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void tst_Form2::undoFromTheFileMenu()
{
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    writeLog(f.logs.filePath("2.log"), "second", 2, 20);
    writeLog(f.logs.filePath("3.log"), "third", 3, 30);
    importThroughDialog(f, {"1.log", "2.log"});
    importThroughDialog(f, {"1.log"}, true);
    f.platform.messages.clear();

    QStringList menus;
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        // Records the menu instead of showing it. An empty `menus` therefore means that no menu
        // was offered for the file.
        d.popup = [&](QMenu& m, const QPoint&) {
            menus << m.objectName() + ":" + d.List1->currentItem()->text();
            QCOMPARE(m.actions().size(), 1);
            QCOMPARE(m.actions()[0]->text(), "Отменить импорт файла");
            QCOMPARE(m.actions()[0], d.mnuUndoImport);
        };
        const auto rightClick = [&](const QString& name) {
            QListWidgetItem* item = d.List1->findItems(name, Qt::MatchExactly).value(0);
            QVERIFY(item);
            d.List1->setCurrentItem(item);
            d.List1_ContextMenu(d.List1->visualItemRect(item).center());
        };
        // Not imported, and imported into the other table: no menu.
        rightClick("3.log");
        // The check box names the table the menu looks in: 2.log was imported into Traf alone, so
        // with Tmp chosen there is nothing to undo.
        d.Check1->setChecked(true);
        rightClick("2.log");
        QCOMPARE(menus, QStringList());
        // The newest import of the file into the table the check box names.
        d.Check1->setChecked(false);
        rightClick("1.log");
        QCOMPARE(menus, QStringList{"mnuImportFile:1.log"});
        const QString at = importedAt(f, 1);
        d.mnuUndoImport->trigger();
        QCOMPARE(f.platform.questions,
                 QStringList{"Отменить импорт файла 1.log от " + at + "? Будет удалено записей: 1."});
        // 1.log was imported into both tables. Undoing it with the box cleared takes its row from
        // Traf, and the one in Tmp stays.
        QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM Traf"), "20");
        QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM Tmp"), "10");
        QCOMPARE(f.form->lblStatus->text(), "Импорт файла 1.log отменен, удалено записей: 1");
        // Gone from the ledger: no menu any more; "Нет" leaves an import as it was.
        menus.clear();
        rightClick("1.log");
        QCOMPARE(menus, QStringList());
        f.platform.answers = {false};
        rightClick("2.log");
        d.mnuUndoImport->trigger();
        QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM Traf"), "20");
        // A file changed since its import is another file: no menu, and no digest was needed to tell.
        menus.clear();
        QFile touched(f.logs.filePath("2.log"));
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // Only the modification time moves, by a minute, and the content stays the same. That is
        // enough for the file to count as changed here.
        QVERIFY(touched.setFileTime(QFileInfo(touched).lastModified().addSecs(60), QFileDevice::FileModificationTime));
        touched.close();
        rightClick("2.log");
        QCOMPARE(menus, QStringList());
        // Imported from the command line under a path of another spelling: the same file all the same.
        const CliResult cli = runKelvora({"import", "--database", f.t.path(), f.logs.path() + "/./3.log"});
        QCOMPARE(cli.exitCode, 0);
        rightClick("3.log");
        QCOMPARE(menus, QStringList{"mnuImportFile:3.log"});
    });
    QCOMPARE(ledgerMismatches(f.state.db), QString());
    // Undone, it is imported again without a question.
    f.platform.questions.clear();
    importThroughDialog(f, {"1.log"});
    QCOMPARE(f.platform.questions, QStringList());
    // 10 from the new import, 20 from the undo that was refused and 30 from the command line.
    QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY recv)"), "10,20,30");
}

void tst_Form2::openQuestionLeavesTheDatabaseFree()
{
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    const QString nightly = writeLog(f.logs.filePath("nightly.log"), "night", 7, 70);
    importThroughDialog(f, {"1.log"});

    // The real question box; while it stands open the command line imports into the same file.
    QtPlatform real;
    // Questions now go to the real platform, which opens a true message box with its own event
    // loop.
    f.platform.askThrough = &real;
    CliResult beside;
    QString boxText;
    QStringList buttons;
    bool boxEnabled = false;
    // The first box only; answered "Нет" whatever was found.
    MessageBoxWatch watch(
        [&](QMessageBox& box) {
            // Stopped first, because the import below may let events run and the watcher would
            // otherwise be called again for the same box.
            watch.stop();
            boxText = box.text();
            boxEnabled = box.isEnabled();
            for (QAbstractButton* b : box.buttons())
                buttons << b->text();
            // Runs while the question is still open. It can finish only if the dialog holds no
            // write lock while it asks, so the dialog must not begin its transaction before the
            // answer.
            beside = runKelvora({"import", "--database", f.t.path(), nightly});
            for (QAbstractButton* b : box.buttons())
                if (b->text() == "Нет")
                    b->click();
        },
        -1, 20);
    importThroughDialog(f, {"1.log"});
    watch.stop();
    // The real platform is destroyed before the fixture, so the fixture must not keep a pointer to
    // it.
    f.platform.askThrough = nullptr;

    QVERIFY2(boxText.startsWith("Файл 1.log уже импортирован "), qPrintable(boxText));
    QVERIFY(boxEnabled);
    // The order of the buttons depends on the desktop's style, so they are sorted before
    // comparing.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Да", "Нет"}));
    QCOMPARE(beside.exitCode, 0);
    QVERIFY2(beside.out.contains("nightly.log: прочитано строк 2, добавлено записей 1"), qPrintable(beside.out));
    // "Нет" kept 1.log at a single row of 10, and the 70 came from the import made beside the open
    // box.
    QCOMPARE(f.t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY recv)"), "10,70");
    QCOMPARE(f.t.scalar("SELECT group_concat(name) FROM (SELECT name FROM Imports ORDER BY id)"), "1.log,nightly.log");
}

namespace {

// On the server, a login role that may only read the test's databases; gone after them.
struct ReaderRole
{
    // The process id keeps the name unique on a server that several test processes use at once.
    QString name = QStringLiteral("rd_%1").arg(QCoreApplication::applicationPid());
    ReaderRole()
    {
        if (TestDatabase::onServer())
            PgScratch::admin(QStringLiteral("CREATE ROLE %1 LOGIN").arg(name));
    }
    ~ReaderRole()
    {
        // An exception must not leave a destructor, so a failure to drop the role is ignored and
        // cannot hide the test's own result.
        try {
            if (TestDatabase::onServer())
                PgScratch::admin(QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
        } catch (...) {
        }
    }
    // A copy would drop the role while the first object still needs it.
    ReaderRole(const ReaderRole&) = delete;
    ReaderRole& operator=(const ReaderRole&) = delete;
};

} // namespace

// A database the program may only read (a read-only file; on the server, a role granted only SELECT)
// refuses an import and an undo before anything is asked.
void tst_Form2::readOnlyFileRefuses()
{
    // Made before the fixture and so destroyed after it. PostgreSQL refuses to drop a role that
    // still has rights in a database, so the test's database has to go first.
    const ReaderRole reader;
    Fixture f;
    writeLog(f.logs.filePath("1.log"), "first", 1, 10);
    writeLog(f.logs.filePath("2.log"), "second", 2, 20);
    importThroughDialog(f, {"1.log"});
    // Both connections closed, so the file holds everything.
    f.state.db.Close();
    f.t.db().Close();
    QString ro;
    QString refusal;
    if (TestDatabase::onServer()) {
        // The URL's path begins with a slash, which is not part of the database's name.
        const QString database = QUrl(f.t.path()).path().mid(1);
        PgScratch::run(database, QStringLiteral("GRANT USAGE ON SCHEMA public TO %1; GRANT SELECT ON ALL TABLES IN "
                                                "SCHEMA public TO %1")
                                     .arg(reader.name));
        ro = f.t.path().replace(QStringLiteral("//kelvora@"), QStringLiteral("//%1@").arg(reader.name));
        // If the user part of the URL were not found, the text would come back unchanged and the
        // test would go on with full rights.
        QVERIFY(ro != f.t.path());
        f.t.db().open(Location(f.t.path()));
        refusal = "База данных " + Location(ro).shown() + " открыта только для чтения.";
    } else {
        ro = f.t.folder() + "/ro.mdb";
        QVERIFY(QFile::copy(f.t.path(), ro));
        f.t.db().open(Location(ro));
        // The rights are taken away after the test's own connection to the copy is open and before
        // the window's is. The window is thus the one that meets a read-only file.
        QVERIFY(QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        refusal = "Файл " + ro + " открыт только для чтения.";
    }
    f.state.database = Location(ro);
    f.state.db.open(Location(ro));
    // The premise of everything below: on a writable connection the refusals would not be tested
    // at all.
    QVERIFY(f.state.db.readOnly());
    f.platform.messages.clear();
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        selectTexts(d.List1, {"2.log"});
        d.Command1_Click(0);
    });
    QCOMPARE(f.platform.messages, QStringList{refusal});
    bool menuShown = false;
    f.open([&](Form2& d) {
        d.Dir1->setPath(f.logs.path());
        d.popup = [&](QMenu&, const QPoint&) { menuShown = true; };
        QListWidgetItem* item = d.List1->findItems("1.log", Qt::MatchExactly).value(0);
        QVERIFY(item);
        d.List1_ContextMenu(d.List1->visualItemRect(item).center());
        QVERIFY(menuShown);
        d.mnuUndoImport->trigger();
    });
    // Refused before the question.
    QCOMPARE(f.platform.questions, QStringList());
    // The same refusal twice, once for the import in the first showing and once for the undo. The
    // menu itself is still offered on a read-only database, and the refusal comes when its action
    // is triggered.
    QCOMPARE(f.platform.messages, (QStringList{refusal, refusal}));
    QCOMPARE(f.t.scalar("SELECT count(*) FROM Traf"), "1");
}

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(tst_Form2)
#include "tst_form2.moc"
