/*
 * Runs the directory sync as a command: it takes the options apart, checks them, obtains the
 * password, and hands over to DirectorySync::sync(). Mistakes in the arguments are raised as
 * Cli::UsageError before a password is asked for or the database opened. Failures of the directory
 * or the load are printed and become an exit code instead.
 */
#include "users/DirectoryVerb.h"

#include "common/CliArgs.h"
#include "data/Database.h"
#include "users/DirectorySync.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <QRegularExpression>

#include <cstdio>

namespace {

// The password typed on the terminal, not shown while typed.
QByteArray passwordFromTerminal(const Cli::Context& ctx, const QString& bindDn)
{
    const QByteArray prompt = QStringLiteral("Пароль для %1: ").arg(bindDn).toUtf8();
    // The prompt goes to the error stream, so redirected output holds just the report.
    std::fwrite(prompt.constData(), 1, static_cast<size_t>(prompt.size()), ctx.err);
    // The prompt has no line end, so without the flush it could stay in the buffer while the
    // program waits.
    std::fflush(ctx.err);
#ifdef Q_OS_WIN
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // hidden is true only when the echo was really switched off, and it decides below whether the
    // old mode has to be put back.
    const bool hidden = GetConsoleMode(in, &mode) && SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
#else
    termios saved{};
    const int fd = fileno(ctx.in);
    bool hidden = tcgetattr(fd, &saved) == 0;
    if (hidden) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops what was typed before the prompt, so stray keys do not become part
        // of the password.
        hidden = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
#endif
    QByteArray password;
    Cli::readInputLine(ctx.in, password, 1023);
#ifdef Q_OS_WIN
    if (hidden)
        SetConsoleMode(in, mode);
#else
    if (hidden)
        tcsetattr(fd, TCSAFLUSH, &saved);
#endif
    // The Enter key was not echoed either; without this, the next message would continue the
    // prompt's line.
    std::fputc('\n', ctx.err);
    return password;
}

} // namespace

// Prints the load's own lines, then the logins the directory lacks, and the totals last. A dry run
// takes the same path, and only the summary is told of it.
void printSyncResult(const Cli::Context& ctx, const DirectorySync::Result& result, bool dryRun)
{
    for (const QString& line : result.load.lines)
        ctx.print(line);
    for (const QString& login : result.unknown)
        ctx.print(QStringLiteral("Нет в каталоге, оставлен как есть: %1").arg(login));
    ctx.print(result.summary(dryRun));
}

int runDirectorySyncVerb(Cli::Context& ctx)
{
    QStringList& args = ctx.args;
    // Catches both "--password X" and "--password=X". The first test compares whole arguments and
    // the second needs the "=", so --password-file gets through.
    if (args.contains(QStringLiteral("--password")) ||
        !args.filter(QRegularExpression(QStringLiteral("^--password="))).isEmpty())
        throw Cli::UsageError(QStringLiteral("Пароль в командной строке не принимается (его видят другие "
                                             "пользователи системы): укажите --password-file ФАЙЛ или введите "
                                             "его на терминале"));
    DirectorySync::Options o;
    o.uri = Cli::takeValue(args, QStringLiteral("--ldap"));
    o.base = Cli::takeValue(args, QStringLiteral("--base"));
    o.bindDn = Cli::takeValue(args, QStringLiteral("--bind"));
    const QString passwordFile = Cli::takeValue(args, QStringLiteral("--password-file"));
    o.filter = Cli::takeValue(args, QStringLiteral("--filter"));
    // An option that was not given comes back empty, and the default set in Options must then
    // survive.
    if (const QString v = Cli::takeValue(args, QStringLiteral("--login-attr")); !v.isEmpty())
        o.loginAttr = v;
    if (const QString v = Cli::takeValue(args, QStringLiteral("--name-attr")); !v.isEmpty())
        o.nameAttr = v;
    if (const QString v = Cli::takeValue(args, QStringLiteral("--groups")); !v.isEmpty())
        o.groupsAttr = v;
    o.domain = Cli::takeValue(args, QStringLiteral("--domain"));
    o.exact = Cli::takeFlag(args, QStringLiteral("--exact"));
    o.dryRun = Cli::takeFlag(args, QStringLiteral("--dry-run"));
    const Location database = Cli::database(args, ctx);
    // Has to follow the last option taken from args: whatever is still there is unknown to this
    // command.
    Cli::rejectLeftovers(args);
    if (o.uri.isEmpty() || o.base.isEmpty())
        throw Cli::UsageError(QStringLiteral("Нужны --ldap АДРЕС и --base DN (kelvora directory-sync --help)"));
    // read() would take any attribute as plain text; the command limits the choice to the two
    // kinds of value it documents.
    if (o.groupsAttr.compare(QLatin1String("memberOf"), Qt::CaseInsensitive) != 0 &&
        o.groupsAttr.compare(QLatin1String("department"), Qt::CaseInsensitive) != 0)
        throw Cli::UsageError(QStringLiteral("--groups: memberOf или department, а не %1").arg(o.groupsAttr));
    const QString scheme = o.uri.section(QStringLiteral("://"), 0, 0).toLower();
    // Without "://" section() returns the whole text, so a bare "ldaps" would pass the scheme
    // list; the separator is therefore tested by itself.
    if (!o.uri.contains(QStringLiteral("://")) ||
        (scheme != QLatin1String("ldaps") && scheme != QLatin1String("ldap") && scheme != QLatin1String("ldapi")))
        throw Cli::UsageError(
            QStringLiteral("--ldap: адрес вида ldaps://СЕРВЕР, ldap://СЕРВЕР или ldapi://СОКЕТ, а не %1").arg(o.uri));
    if (!passwordFile.isEmpty() && o.bindDn.isEmpty())
        throw Cli::UsageError(QStringLiteral("--password-file без --bind: не указано, от чьего имени входить"));
    // The same checks run again in read(). Made here, a mistake counts as wrong usage and is found
    // before the user types a password.
    try {
        for (const QString* attr : {&o.loginAttr, &o.nameAttr})
            DirectorySync::checkAttributeName(QStringLiteral("параметрах"), *attr);
        DirectorySync::checkFilter(o);
    } catch (const DirectorySync::DirectoryError& e) {
        throw Cli::UsageError(e.message());
    }
    QByteArray password;
    try {
        // Without --bind the password stays empty and the search is anonymous. A password file
        // takes precedence over the terminal.
        if (!o.bindDn.isEmpty()) {
            if (!passwordFile.isEmpty())
                password = DirectorySync::readPasswordFile(passwordFile);
            else if (ctx.inIsTerminal)
                password = passwordFromTerminal(ctx, o.bindDn);
            else
                throw Cli::UsageError(QStringLiteral("Не задан пароль для %1: укажите --password-file ФАЙЛ (права "
                                                     "0600) или запустите на терминале")
                                          .arg(o.bindDn));
        }
        Database db;
        Cli::openDatabase(db, database, ctx);
        const DirectorySync::Result result = DirectorySync::sync(db, o, password);
        password.fill('\0');
        printSyncResult(ctx, result, o.dryRun);
    } catch (const DirectorySync::DirectoryError& e) {
        password.fill('\0');
        ctx.printError(QStringLiteral("kelvora: ") + e.message() + QStringLiteral(". База данных не изменена."));
        return Cli::Failure;
    } catch (const PeopleError& e) {
        password.fill('\0');
        ctx.printError(QStringLiteral("kelvora: ") + e.message() + QStringLiteral(". База данных не изменена."));
        return Cli::Failure;
    }
    // Reached also when some logins were missing from the directory: these are reported, not
    // treated as a failure.
    return Cli::Success;
}
