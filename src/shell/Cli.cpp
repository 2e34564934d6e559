/*
 * Decides whether the program was started for a command-line verb, and runs that verb to an exit
 * status. The arguments are first scanned as raw bytes, which needs no application object. The run
 * itself then creates one, strips the options that stand before the verb, looks the verb up in a
 * table and hands it a Context holding the configuration, the default database and the remaining
 * arguments. Usage, configuration and database errors thrown along the way, by the verb itself
 * too, are caught in one place, where they become a message and a status.
 */
#include "shell/Cli.h"

#include "common/AppPaths.h"
#include "common/CliArgs.h"
#include "common/Config.h"
#include "common/Texts.h"
#include "common/Version.h"
#include "data/DbError.h"
#include "import/FileNames.h"
#include "import/ImportVerb.h"
#include "import/LedgerVerbs.h"
#include "maintenance/MaintenanceVerbs.h"
#include "maintenance/NightlyVerb.h"
#include "maintenance/OperationVerbs.h"
#include "reports/ReportVerb.h"
#include "users/DirectoryVerb.h"
#include "users/UserVerbs.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#include <io.h>
// Both platforms define the same two names, so the terminal test in run() is written once. Here
// they stand for the underscored functions of the Windows C runtime.
#define KELVORA_ISATTY _isatty
#define KELVORA_FILENO _fileno
#else
#include <unistd.h>
#define KELVORA_ISATTY isatty
#define KELVORA_FILENO fileno
#endif

namespace Cli {
namespace {

// Written out with fputs as it stands, so a percent sign in it would need no escaping. It is kept
// by hand: a verb added to kVerbs does not appear here by itself, and the exit statuses listed at
// its end have to agree with what run() and the verbs return.
const char* const kHelp =
    "Usage: kelvora [--config FILE] [--database FILE] [VERB [OPTIONS]]\n"
    "Использование: kelvora [--config ФАЙЛ] [--database ФАЙЛ] [КОМАНДА [ПАРАМЕТРЫ]]\n"
    "\n"
    "Without a verb the program starts its windows. / Без команды программа открывает свои окна.\n"
    "  --config FILE    read the configuration file (the package reads /etc/kelvora/kelvora.conf);\n"
    "                   before or after the verb / файл настроек, до или после команды\n"
    "  --database FILE  the database file, before the verb (also for the windows) or after it\n"
    "                   / файл базы данных, до команды (и для окон) или после нее\n"
    "\n"
    "  import [--temp] [--create] [--again] [--complete] [--skip-bad-lines|--refuse-bad-lines] [--no-bytes]\n"
    "         [--database FILE] LOG|FOLDER...\n"
    "      Import proxy logs in the given order; --temp writes to the temporary table. A file imported\n"
    "      already is skipped unless --again is given; a grown one is read on from where its import\n"
    "      ended (a WinGate or gzip log replaces its earlier import). No LOG: the configuration's logs\n"
    "      (the import timer's way). A folder\n"
    "      stands for its files, oldest first; one of them in no known format is named and skipped. A\n"
    "      last line without its line end is left for a later import, unless --complete is given.\n"
    "      Импорт логов прокси в указанном порядке; --temp пишет во временную базу. Уже импортированный\n"
    "      файл пропускается, если не задан --again; дополненный заменяет свой прежний импорт. Папка -\n"
    "      это ее файлы, от старых к новым; файл неизвестного формата называется и пропускается.\n"
    "      Недописанная последняя строка оставляется до следующего импорта, если не задан --complete.\n"
    "      --skip-bad-lines leaves out and counts the lines that do not parse (the configuration's\n"
    "      bad-lines, up to bad-lines-max a file); --no-bytes takes a W3C log without sc-bytes.\n"
    "      --skip-bad-lines пропускает и считает нераспознанные строки; --no-bytes принимает журнал W3C\n"
    "      без sc-bytes.\n"
    "  imports [--bad ID] [--database FILE]\n"
    "      List the imported files: id, table, time, file, size, lines, rows, rows' received and sent,\n"
    "      the log's received and sent bytes, lines left out and their bytes, the unended last line's\n"
    "      bytes, bad lines skipped and their bytes, the last continuation's time and their number;\n"
    "      --bad ID the first bad lines of that import.\n"
    "      / Импортированные файлы.\n"
    "  undo-import [--database FILE] ID...\n"
    "      Delete the rows those imports added. / Отменить импорт.\n"
    "  report --from DAY --to DAY (--user LOGIN ... | --group NAME ... | --all-users)\n"
    "         [--temp] [--full] [--threshold KB] [--summary] [--csv] [--out DIR [--replace]] [--open]\n"
    "         [--database FILE]\n"
    "      Write the traffic and visited-sites reports; DAY is MM/DD/YY or YYYY-MM-DD.\n"
    "      Отчеты по траффику и по посещенным сайтам; ДЕНЬ в виде MM/DD/YY или YYYY-MM-DD.\n"
    "      --out DIR names them KIND_SELECTION_FROM_TO.html there (траффик_Бухгалтерия_2024-06-01_2024-06-30.html);\n"
    "      an existing file is refused unless --replace. / --out ПАПКА: отчеты с понятными именами в ней.\n"
    "      --summary adds the summary, --csv a CSV copy of every table (UTF-8, \";\").\n"
    "      --summary добавляет сводку, --csv копию каждой таблицы в CSV (UTF-8, \";\").\n"
    "  clear-temp [--database FILE]\n"
    "      Empty the temporary traffic table. / Очистить временную базу.\n"
    "  compact [--database FILE]\n"
    "      Compact the database file. / Сжать базу данных.\n"
    "  users [--database FILE]\n"
    "      List users: id, login, display name. / Пользователи: номер, логин, имя.\n"
    "  users --load FILE [--kind csv|names|groups] [--exact] [--dry-run] [--database FILE]\n"
    "      Names, groups and merged logins from a CSV (login;name;groups, groups separated by |, several\n"
    "      logins of one person by |), a name file or a group file, told by their lines unless --kind says;\n"
    "      a proxy's log is refused; --exact also ends memberships the file does not name. / Имена, группы\n"
    "      и объединение логинов из файла; --kind задает вид файла; --exact исключает из групп,\n"
    "      не названных в файле.\n"
    "  user add LOGIN [NAME] | set-name LOGIN NAME | remove [--yes] LOGIN... [--database FILE]\n"
    "      Add a user, set a display name, remove users (asks unless --yes). / Пользователи.\n"
    "  user merge INTO LOGIN... | unmerge INTO LOGIN | aliases [--database FILE]\n"
    "      Count the logins' traffic and memberships for INTO and their later imports too; end that for\n"
    "      later imports; list merged logins. / Объединить логины одного человека.\n"
    "  directory-sync --ldap URI --base DN [--bind DN --password-file FILE] [--filter F]\n"
    "         [--login-attr sAMAccountName|uid] [--name-attr displayName|cn] [--groups memberOf|department]\n"
    "         [--domain ACME] [--exact] [--dry-run] [--database FILE]\n"
    "      People, names and groups from Active Directory or OpenLDAP, by the rules of users --load; TLS\n"
    "      (ldaps:// or StartTLS) before a password bind. / Люди, имена и группы из каталога LDAP.\n"
    "  groups [--database FILE]\n"
    "      List groups and their members. / Группы и их участники.\n"
    "  group add NAME | remove NAME | add-member NAME LOGIN... | remove-member NAME LOGIN... [--database FILE]\n"
    "      Groups and their members. / Группы и их участники.\n"
    "  create-database [--database FILE]\n"
    "      Make a new empty database where no file is. / Создать пустую базу данных.\n"
    "  backup [--database FILE] TARGET\n"
    "      Write a checked copy of the live database into a new file. / Резервная копия базы.\n"
    "  restore [--database FILE] BACKUP\n"
    "      Put a checked backup in the database's place, keeping the old file beside it as\n"
    "      FILE.before-restore. / Восстановить базу из копии; прежний файл остается рядом.\n"
    "      On a server the current contents go to BACKUP.before-restore first, then the tables' contents\n"
    "      are replaced in one transaction. / На сервере прежнее содержимое сохраняется рядом с копией.\n"
    "  copy-database FROM TO\n"
    "      Copy the whole history of one database (a file or a server's) into an empty one, made where\n"
    "      nothing is, in one transaction; counts and byte sums are checked on both sides.\n"
    "      Скопировать всю историю базы данных в пустую; числа строк и суммы байт сверяются.\n"
    "  purge --before DAY [--temp] [--dry-run] [--database FILE]\n"
    "      Delete the traffic of the days before DAY. / Удалить траффик за дни до ДНЯ.\n"
    "  nightly [--config FILE] [--database FILE]\n"
    "      The scheduled job: import the configuration's logs, back up, purge what it keeps no longer.\n"
    "      Ночная работа: импорт логов из настроек, резервная копия, удаление устаревшего траффика.\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success; 1 bad log input, a failed step of nightly, a failed compaction, backup,\n"
    "restore or report file, an existing file for create-database or report --out, reports not opened,\n"
    "a database open for reading only, an unreadable configuration file, or a database error; 2 bad\n"
    "arguments, a login or group that is not there, or a bad configuration file (nothing is written then).\n"
    "Код возврата: 0 успех; 1 ошибка в логе, неудачный шаг nightly, ошибка сжатия, резервной копии,\n"
    "восстановления или файла отчета, существующий файл для create-database или report --out, отчеты не\n"
    "открыты, база открыта только для чтения, файл настроек не читается, ошибка базы данных; 2 неверные\n"
    "параметры, пользователь или группа, которых нет, или ошибка в файле настроек (тогда ничего не\n"
    "записано).\n";

// Each subsystem's verbs, by the name typed after the program's.
struct Verb
{
    // Compared as Latin-1 with the whole typed word, case included, so "import" and "imports" are
    // two separate entries and no abbreviation is accepted.
    const char* name;
    int (*run)(Context& ctx);
};
// The order of the entries has no effect as long as the names differ; with a name entered twice
// the later entry would be the one run.
const Verb kVerbs[] = {
    {"import", runImportVerb},
    {"imports", runImportsVerb},
    {"undo-import", runUndoImportVerb},
    {"report", runReportVerb},
    {"clear-temp", runClearTempVerb},
    {"compact", runCompactVerb},
    {"users", runUsersVerb},
    {"groups", runGroupsVerb},
    {"create-database", runCreateDatabaseVerb},
    {"backup", runBackupVerb},
    {"restore", runRestoreVerb},
    {"copy-database", runCopyDatabaseVerb},
    {"purge", runPurgeVerb},
    {"nightly", runNightlyVerb},
    {"user", runUserVerb},
    {"group", runGroupVerb},
    {"directory-sync", runDirectorySyncVerb},
};

} // namespace

// Steps over the leading options and answers true at the first argument that is something else,
// known verb or not, so a mistyped verb gets an error from run() instead of opening the windows.
// With no arguments at all the answer is false.
bool isCommandLine(int argc, char** argv)
{
    // --config FILE and --database FILE before the verb; with nothing after them the windows start.
    int i = 1;
    while (i < argc) {
        const QByteArray a(argv[i]);
        // The separate form uses up two arguments, so its value is never looked at: in "--config
        // report" the word report is a file name, not a verb. The form with "=" uses up one. A
        // missing value shows in the final comparison: "kelvora --config" has argc 2 and leaves i
        // at 3, hence true, while "kelvora --config a.conf" has argc 3 and also ends at 3, hence
        // false.
        if (a == "--config" || a == "--database")
            i += 2;
        else if (a.startsWith("--config=") || a.startsWith("--database="))
            i += 1;
        else
            return true;
    }
    // A value left missing is the command line's to report.
    return i > argc;
}

// Outside Unix the list comes from QCoreApplication, so an application object must exist before
// this is called; run() creates it first.
QStringList arguments(int argc, char** argv)
{
#ifdef Q_OS_UNIX
    // Arguments are bytes here: a log's name that is not UTF-8 must still name that file.
    QStringList args;
    // Starts at 1 to leave out the program's own name, as mid(1) does in the other branch.
    for (int i = 1; i < argc; ++i)
        args += FileNames::fromNative(QByteArray(argv[i]));
    return args;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return QCoreApplication::arguments().mid(1);
#endif
}

// Returns the process's exit status. The steps depend on their order: console, application object,
// arguments, options before the verb, the verb, its configuration, and only then the verb's own
// work.
int run(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // The program is built for the windowed subsystem; a verb writes to the console it was started from.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Reached only when the parent process has a console to attach to; otherwise both streams
        // stay as they were. This comes before the terminal test below, so that the test sees the
        // reopened stderr.
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvora"));
    QCoreApplication::setApplicationVersion(programVersion());
    QStringList args = arguments(argc, argv);
    // Declared outside the try block because the handlers below print through it, even when the
    // failure came before the configuration was loaded.
    Context ctx;
    // The two streams are asked separately, since either can be redirected alone: with
    // "2>errors.txt" stderr is no terminal while stdin may still be one.
    ctx.errIsTerminal = KELVORA_ISATTY(KELVORA_FILENO(stderr)) != 0;
    ctx.inIsTerminal = KELVORA_ISATTY(KELVORA_FILENO(stdin)) != 0;
    try {
        // Has to come before the verb is taken, or a leading --config would itself be looked up as
        // the verb.
        const Leading leading = takeLeading(args);
        // With nothing left the verb is an empty string, which matches no entry and ends as a
        // usage error.
        const QString verb = args.isEmpty() ? QString() : args.takeFirst();
        // Help and version are answered before any configuration is loaded, so a broken
        // configuration file cannot stop them. They count only in the verb's place: in "report
        // --help" the option is passed on to the report verb.
        if (verb == QLatin1String("--help") || verb == QLatin1String("-h")) {
            std::fputs(kHelp, stdout);
            return Success;
        }
        if (verb == QLatin1String("--version")) {
            ctx.print(QStringLiteral("kelvora %1").arg(programVersion()));
            return Success;
        }
        const Verb* found = nullptr;
        for (const Verb& v : kVerbs)
            if (verb == QLatin1String(v.name))
                found = &v;
        // Thrown before the configuration is read, so an unknown verb gives BadArguments whatever
        // state that file is in.
        if (!found)
            throw UsageError(QStringLiteral("Неизвестная команда: %1 (см. kelvora --help)").arg(verb));
        // --config after the verb, as every verb's own options; "--" ends them.
        const bool ended = args.contains(QStringLiteral("--"));
        // The operands are set aside while --config is searched for, so a file named after "--" is
        // not mistaken for the option. In "import --config a.conf -- --config" the value is a.conf
        // and the last word remains an operand.
        const QStringList operands = takeOperands(args);
        QString configPath = takeValue(args, QStringLiteral("--config"));
        // A value given after the verb wins: "--config a.conf import --config b.conf" reads
        // b.conf. An empty one counts as not given.
        if (configPath.isEmpty())
            configPath = leading.config;
        // The marker goes back in front of the operands, so the verb's own parsing can still tell
        // them from options.
        if (ended)
            args << QStringLiteral("--") << operands;
        // A ConfigError thrown here reaches the handler below before the verb has started, so
        // nothing has been written by then.
        ctx.config = ConfigFile::loadFor(configPath);
        // Needs the loaded configuration, so it follows loadFor. Only the --database given before
        // the verb is used here; one given after it stays in the arguments for the verb.
        ctx.defaultDatabase = AppPaths::databasePath(leading.database, ctx.config);
        ctx.args = args;
        // The verb's return value becomes the exit status unchanged. An exception it throws lands
        // in the same handlers as those from the steps above.
        return found->run(ctx);
    } catch (const UsageError& e) {
        ctx.printError(QStringLiteral("kelvora: ") + e.message());
        return BadArguments;
    } catch (const ConfigError& e) {
        ctx.printError(QStringLiteral("kelvora: ") + e.message());
        // A file that could not be accessed is a failure (1); any other kind of configuration
        // error counts as bad arguments (2), as the help text promises.
        return e.kind() == ConfigError::Kind::Access ? Failure : BadArguments;
    } catch (const DbError& e) {
        ctx.printError(QStringLiteral("kelvora: ") + Texts::databaseError(e));
        return Failure;
    } catch (const std::exception& e) {
        // The first handler that matches is taken, so this general one has to stay last, or it
        // could take errors that have their own message and status above.
        ctx.printError(QStringLiteral("kelvora: ") + Texts::failure(e));
        return Failure;
    }
}

} // namespace Cli
