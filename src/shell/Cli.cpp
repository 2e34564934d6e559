#include "shell/Cli.h"

#include "common/AppPaths.h"
#include "common/CliArgs.h"
#include "common/Texts.h"
#include "data/DbError.h"
#include "import/FileNames.h"
#include "import/ImportVerb.h"
#include "import/LedgerVerbs.h"
#include "maintenance/MaintenanceVerbs.h"
#include "maintenance/OperationVerbs.h"
#include "reports/ReportVerb.h"
#include "users/UserVerbs.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#include <io.h>
#define KELVORA_ISATTY _isatty
#define KELVORA_FILENO _fileno
#else
#include <unistd.h>
#define KELVORA_ISATTY isatty
#define KELVORA_FILENO fileno
#endif

namespace Cli {
namespace {

const char* const kHelp =
    "Usage: kelvora [VERB [OPTIONS]]\n"
    "Использование: kelvora [КОМАНДА [ПАРАМЕТРЫ]]\n"
    "\n"
    "Without a verb the program starts its windows. / Без команды программа открывает свои окна.\n"
    "\n"
    "  import [--temp] [--create] [--again] [--database FILE] LOG...\n"
    "      Import proxy logs in the given order; --temp writes to the temporary table. A file imported\n"
    "      already is skipped unless --again is given; a grown one replaces its earlier import.\n"
    "      Импорт логов прокси в указанном порядке; --temp пишет во временную базу. Уже импортированный\n"
    "      файл пропускается, если не задан --again; дополненный заменяет свой прежний импорт.\n"
    "  imports [--database FILE]\n"
    "      List the imported files: id, table, time, file, size, lines, rows, rows' received and sent,\n"
    "      the log's received and sent bytes. / Импортированные файлы.\n"
    "  undo-import [--database FILE] ID...\n"
    "      Delete the rows those imports added. / Отменить импорт.\n"
    "  report --from DAY --to DAY (--user LOGIN ... | --group NAME ... | --all-users)\n"
    "         [--temp] [--full] [--threshold KB] [--summary] [--csv] [--out DIR] [--open] [--database FILE]\n"
    "      Write the traffic and visited-sites reports; DAY is MM/DD/YY or YYYY-MM-DD.\n"
    "      Отчеты по траффику и по посещенным сайтам; ДЕНЬ в виде MM/DD/YY или YYYY-MM-DD.\n"
    "      --summary adds the summary, --csv a CSV copy of every table (UTF-8, \";\").\n"
    "      --summary добавляет сводку, --csv копию каждой таблицы в CSV (UTF-8, \";\").\n"
    "  clear-temp [--database FILE]\n"
    "      Empty the temporary traffic table. / Очистить временную базу.\n"
    "  compact [--database FILE]\n"
    "      Compact the database file. / Сжать базу данных.\n"
    "  users [--database FILE]\n"
    "      List users: id, login, display name. / Пользователи: номер, логин, имя.\n"
    "  groups [--database FILE]\n"
    "      List groups and their members. / Группы и их участники.\n"
    "  create-database [--database FILE]\n"
    "      Make a new empty database where no file is. / Создать пустую базу данных.\n"
    "  backup [--database FILE] TARGET\n"
    "      Write a checked copy of the live database into a new file. / Резервная копия базы.\n"
    "  restore [--database FILE] BACKUP\n"
    "      Put a checked backup in the database's place, keeping the old file beside it as\n"
    "      FILE.before-restore. / Восстановить базу из копии; прежний файл остается рядом.\n"
    "  purge --before DAY [--temp] [--dry-run] [--database FILE]\n"
    "      Delete the traffic of the days before DAY. / Удалить траффик за дни до ДНЯ.\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success; 1 bad log input, failed compaction or database error; 2 bad arguments.\n"
    "Код возврата: 0 успех; 1 ошибка в логе, сжатия или базы данных; 2 неверные параметры.\n";

// Each subsystem's verbs, by the name typed after the program's.
struct Verb
{
    const char* name;
    int (*run)(Context& ctx);
};
const Verb kVerbs[] = {
    {"import", runImportVerb}, {"imports", runImportsVerb},      {"undo-import", runUndoImportVerb},
    {"report", runReportVerb}, {"clear-temp", runClearTempVerb}, {"compact", runCompactVerb},
    {"users", runUsersVerb},   {"groups", runGroupsVerb},        {"create-database", runCreateDatabaseVerb},
    {"backup", runBackupVerb}, {"restore", runRestoreVerb},      {"purge", runPurgeVerb},
};

} // namespace

bool isCommandLine(int argc, char** /*argv*/)
{
    return argc > 1;
}

int run(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // The program is built for the windowed subsystem; a verb writes to the console it was started from.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
#ifdef Q_OS_UNIX
    // Arguments are bytes here: a log's name that is not UTF-8 must still name that file.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args += FileNames::fromNative(QByteArray(argv[i]));
#else
    QStringList args = app.arguments().mid(1);
#endif
    Context ctx;
    ctx.defaultDatabasePath = AppPaths::defaultDatabasePath();
    ctx.errIsTerminal = KELVORA_ISATTY(KELVORA_FILENO(stderr)) != 0;
    const QString verb = args.isEmpty() ? QString() : args.takeFirst();
    ctx.args = args;
    try {
        if (verb == QLatin1String("--help") || verb == QLatin1String("-h")) {
            std::fputs(kHelp, stdout);
            return Success;
        }
        if (verb == QLatin1String("--version")) {
            ctx.print(QStringLiteral("kelvora %1").arg(QStringLiteral(KELVORA_VERSION)));
            return Success;
        }
        for (const Verb& v : kVerbs)
            if (verb == QLatin1String(v.name))
                return v.run(ctx);
        throw UsageError(QStringLiteral("Неизвестная команда: %1 (см. kelvora --help)").arg(verb));
    } catch (const UsageError& e) {
        ctx.printError(QStringLiteral("kelvora: ") + e.message());
        return BadArguments;
    } catch (const DbError& e) {
        ctx.printError(QStringLiteral("kelvora: ") + Texts::databaseError(e));
        return Failure;
    } catch (const std::exception& e) {
        ctx.printError(QStringLiteral("kelvora: ") + QString::fromUtf8(e.what()));
        return Failure;
    }
}

} // namespace Cli
