/*
 * Turns the arguments of the report command into a ReportInput, runs the report and prints the
 * path of each file it made. Options are taken out of one shared argument list, so anything still
 * there once the last is taken is an error. Only then is the database opened, because the logins
 * and groups asked for have to be checked against it. The chosen logins go to the writers in the
 * order of the user list, and with --open the HTML files are handed to the desktop at the end.
 */
#include "reports/ReportVerb.h"

#include "common/CliArgs.h"
#include "common/OpenerQueue.h"
#include "common/Progress.h"
#include "data/Database.h"
#include "data/PeriodSums.h"
#include "data/UserDirectory.h"
#include "reports/ReportFiles.h"
#include "common/DayText.h"
#include "reports/ReportPeriod.h"
#include "reports/ReportRun.h"
#include "users/AliasRecords.h"
#include "users/GroupRecords.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QUrl>

namespace {

using Cli::UsageError;

// The option is mandatory: a missing one and an empty value both end in the first message, and
// only text that is no day reaches the second.
QDate dayOption(QStringList& args, const QString& name)
{
    const QString value = Cli::takeValue(args, name);
    if (value.isEmpty())
        throw UsageError(QStringLiteral("Не указан параметр %1 ДЕНЬ").arg(name));
    const auto day = DayText::parseCommandLine(value);
    if (!day)
        throw UsageError(
            QStringLiteral("%1 %2: это не день в виде MM/DD/YY или YYYY-MM-DD (1969-2068)").arg(name, value));
    return *day;
}

// The logins a selection takes, in the order the user list shows them.
QStringList selectLogins(Database& db, const UserDirectory& users, const QStringList& wanted, const QStringList& groups,
                         bool all)
{
    // Holds names as the user list spells them, not as they were typed, since the last loop looks
    // them up by exact text.
    QSet<QString> chosen;
    for (const QString& login : wanted) {
        // Every login equal to it in any letter case, Cyrillic too, as a group is found by its name.
        const QString folded = Database::foldCase(login);
        bool found = false;
        for (std::int32_t i = 0; i < users.UserCount; ++i) {
            if (Database::foldCase(users.UserCache[i].name) == folded) {
                chosen.insert(users.UserCache[i].name);
                // The scan goes on after a match, so if the list holds both Ivan and IVAN, asking
                // for ivan selects the two.
                found = true;
            }
        }
        // A login merged into a person reports that person.
        if (const auto owner = found ? std::nullopt : AliasRecords::owner(db, login)) {
            // An owner whose id is not in the loaded list leaves found false, and the login is
            // then refused as unknown.
            for (std::int32_t i = 0; i < users.UserCount; ++i) {
                if (users.UserCache[i].id == *owner) {
                    chosen.insert(users.UserCache[i].name);
                    found = true;
                }
            }
        }
        if (!found)
            throw UsageError(QStringLiteral("Нет пользователя %1").arg(login));
    }
    for (const QString& group : groups) {
        if (!GroupRecords::groupId(db, group))
            throw UsageError(QStringLiteral("Нет группы %1").arg(group));
        const QStringList members = GroupRecords::memberLogins(db, group);
        if (members.isEmpty())
            throw UsageError(QStringLiteral("В группе %1 нет пользователей").arg(group));
        // A set, so a login that belongs to two of the named groups is reported once.
        for (const QString& login : members)
            chosen.insert(login);
    }
    QStringList logins;
    for (std::int32_t i = 0; i < users.UserCount; ++i) {
        const QString& login = users.UserCache[i].name;
        // A login held more than once is one user; its rows sit next to each other in list order.
        if ((all || chosen.contains(login)) && (logins.isEmpty() || logins.last() != login))
            logins << login;
    }
    // Reached with --all-users on an empty user list, where none of the checks above had anything
    // to refuse.
    if (logins.isEmpty())
        throw UsageError(QStringLiteral("В базе нет пользователей"));
    return logins;
}

// The desktop's way of opening files; the command line links no GUI library. One opener at a time, as in
// the window: openers started together start as many browsers on one profile. The verb ends once the last
// one has exited or had its 3 s.
bool openInOrder(const QStringList& paths)
{
#if defined(Q_OS_WIN)
    // The first file that cannot be started ends the loop, and those after it are not tried.
    for (const QString& path : paths)
        if (!QProcess::startDetached(QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(path)}))
            return false;
    return true;
#else
#if defined(Q_OS_MACOS)
    OpenerQueue queue(QStringLiteral("open"), {});
#else
    OpenerQueue queue(QStringLiteral("xdg-open"), {});
#endif
    QStringList urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path).toString();
    bool failed = false;
    // The callback writes to a local variable, so this function must not return while the queue
    // still works; the loop below holds it until the queue is idle.
    queue.open(urls, [&failed] { failed = true; });
    QEventLoop loop;
    while (!queue.idle())
        loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
    return !failed;
#endif
}

} // namespace

int runReportVerb(Cli::Context& ctx)
{
    QStringList& args = ctx.args;
    const Location database = Cli::database(args, ctx);
    ReportInput input;
    input.periodStart = dayOption(args, QStringLiteral("--from"));
    input.periodEnd = dayOption(args, QStringLiteral("--to"));
    // Equal days pass: they make a period of one day.
    if (input.periodStart > input.periodEnd)
        throw UsageError(ReportPeriod::kWrongOrder);
    const QStringList wanted = Cli::takeValues(args, QStringLiteral("--user"));
    const QStringList groups = Cli::takeValues(args, QStringLiteral("--group"));
    const bool all = Cli::takeFlag(args, QStringLiteral("--all-users"));
    // Counts the kinds of selection, not the values: two --user logins give 1 and pass, --user
    // with --all-users gives 2, and no selection gives 0.
    if (int(!wanted.isEmpty()) + int(!groups.isEmpty()) + int(all) != 1)
        throw UsageError(QStringLiteral("Укажите ровно одно из: --user ЛОГИН ..., --group ГРУППА ..., --all-users"));
    input.options.table = targetTable(Cli::takeFlag(args, QStringLiteral("--temp")));
    input.options.siteLimit =
        Cli::takeFlag(args, QStringLiteral("--full")) ? ReportLimits::kAllSites : ReportLimits::kDefaultSites;
    const QString threshold = Cli::takeValue(args, QStringLiteral("--threshold"));
    if (!threshold.isNull()) {
        const auto kb = leadingNumber(threshold);
        if (!kb || *kb < 0)
            throw UsageError(QStringLiteral("--threshold %1: нужно неотрицательное число килобайт").arg(threshold));
        // Kilobytes become bytes, the unit the site rows are compared in: 10 becomes 10240, and a
        // site that received exactly 10240 bytes is still listed.
        input.options.threshold = *kb * 1024.0;
    }
    QString folder = Cli::takeValue(args, QStringLiteral("--out"));
    const bool named = !folder.isNull();
    ReportFiles::ReportNaming naming;
    naming.replace = Cli::takeFlag(args, QStringLiteral("--replace"));
    if (!named && naming.replace)
        throw UsageError(QStringLiteral("--replace задается только вместе с --out ПАПКА"));
    // A folder given with --out has to exist already; it is not created here.
    if (!named)
        folder = ReportFiles::temporaryFolder();
    else if (!QFileInfo(folder).isDir())
        throw UsageError(QStringLiteral("--out %1: папка не найдена").arg(folder));
    const bool open = Cli::takeFlag(args, QStringLiteral("--open"));
    input.options.summary = Cli::takeFlag(args, QStringLiteral("--summary"));
    input.options.csv = Cli::takeFlag(args, QStringLiteral("--csv"));
    // Has to stay after the last option is taken, or a valid option would be refused as unknown.
    Cli::rejectLeftovers(args);

    Database db;
    Cli::openDatabase(db, database, ctx);
    // The logins chosen (groups, merged logins) and the report made of one state of the database.
    PeriodSums::JobRead read(db);
    // Loaded before the selection, which walks this list, and after the read has begun, so both
    // see the same state.
    UserDirectory users(db);
    users.LoadUserCache();
    input.logins = selectLogins(db, users, wanted, groups, all);
    if (named) {
        if (all) {
            naming.selection = QStringLiteral("все");
        } else if (!groups.isEmpty()) {
            QStringList stored;
            for (const QString& g : groups) {
                const QString name = GroupRecords::storedName(db, g).value_or(g);
                // Compared by stored name, so two spellings that lead to one group put it in the
                // file name once.
                if (!stored.contains(name))
                    stored << name;
            }
            naming.selection = ReportFiles::groupsSelection(stored);
        } else {
            // The number is of logins selected, not of arguments: one --user that matches two
            // logins gives польз-2.
            naming.selection = QStringLiteral("польз-%1").arg(input.logins.size());
        }
    }

    const ReportPaths paths = runReport(db, users, input, folder, Progress{}, nullptr, naming);
    ctx.print(paths.traffic);
    ctx.print(paths.sites);
    if (!paths.summary.isEmpty())
        ctx.print(paths.summary);
    for (const QString& csv : paths.csv)
        ctx.print(csv);
    // The CSV files are printed above but not opened.
    QStringList shown{paths.traffic, paths.sites};
    if (!paths.summary.isEmpty())
        shown << paths.summary;
    if (open && !openInOrder(shown)) {
        // The reports are already written and their paths printed; only the exit code tells a
        // script that opening them failed.
        ctx.printError(reportsNotOpenedMessage(paths));
        return Cli::Failure;
    }
    return Cli::Success;
}
