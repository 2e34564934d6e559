#include "shell/Cli.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/Queries.h"
#include "import/ImportVerb.h"
#include "maintenance/MaintenanceVerbs.h"
#include "reports/ReportVerb.h"
#include "shell/AppPaths.h"
#include "shell/Texts.h"

#include <QCoreApplication>
#include <QFileInfo>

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
    "  import [--temp] [--create] [--database FILE] LOG...\n"
    "      Import proxy logs in the given order; --temp writes to the temporary table.\n"
    "      Импорт логов прокси в указанном порядке; --temp пишет во временную базу.\n"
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
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success; 1 bad log input, failed compaction or database error; 2 bad arguments.\n"
    "Код возврата: 0 успех; 1 ошибка в логе, сжатия или базы данных; 2 неверные параметры.\n";

void writeLine(std::FILE* f, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// The listings take no argument but --database.
void openForListing(Context& ctx, Database& db)
{
    const QString path = databasePath(ctx.args, ctx);
    rejectUnknownOptions(ctx.args);
    if (!ctx.args.isEmpty())
        throw UsageError(QStringLiteral("Лишний параметр: %1").arg(ctx.args.first()));
    db.OpenDatabase(path);
}

int listUsers(Context& ctx)
{
    Database db;
    openForListing(ctx, db);
    Statement rs = db.prepare(Queries::kUsersByLogin);
    while (rs.step())
        ctx.print(QStringLiteral("%1\t%2\t%3").arg(rs.int64(0)).arg(rs.text(1), rs.text(2)));
    return Success;
}

int listGroups(Context& ctx)
{
    Database db;
    openForListing(ctx, db);
    Statement rs = db.prepare(
        QStringLiteral("SELECT Groups.name, Users.name FROM Groups LEFT JOIN Ingroup ON Ingroup.group_id = Groups.id "
                       "LEFT JOIN Users ON Users.id = Ingroup.user_id "
                       "ORDER BY Groups.name COLLATE KNOCASE, Groups.id, Users.name COLLATE KNOCASE, Users.id"));
    while (rs.step())
        ctx.print(rs.isNull(1) ? rs.text(0) : rs.text(0) + QLatin1Char('\t') + rs.text(1));
    return Success;
}

} // namespace

void Context::print(const QString& text) const
{
    writeLine(out, text);
}

void Context::printError(const QString& text) const
{
    writeLine(err, text);
}

QString takeValue(QStringList& args, const QString& name)
{
    const QStringList all = takeValues(args, name);
    if (all.size() > 1)
        throw UsageError(QStringLiteral("Параметр %1 указан несколько раз").arg(name));
    return all.isEmpty() ? QString() : all.first();
}

QStringList takeValues(QStringList& args, const QString& name)
{
    QStringList values;
    for (int i = 0; i < args.size();) {
        if (args[i] == name) {
            if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--")))
                throw UsageError(QStringLiteral("Не указано значение параметра %1").arg(name));
            values << args[i + 1];
            args.remove(i, 2);
        } else if (args[i].startsWith(name + QLatin1Char('='))) {
            values << args[i].mid(name.size() + 1);
            args.remove(i);
        } else {
            ++i;
        }
    }
    return values;
}

bool takeFlag(QStringList& args, const QString& name)
{
    return args.removeAll(name) > 0;
}

void rejectUnknownOptions(const QStringList& args)
{
    for (const QString& a : args)
        if (a.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(a));
}

QString databasePath(QStringList& args, const Context& ctx, bool mayCreate)
{
    QString path = takeValue(args, QStringLiteral("--database"));
    if (path.isEmpty())
        path = ctx.defaultDatabasePath;
    if (!mayCreate && !QFileInfo::exists(path))
        throw UsageError(QStringLiteral("Файл базы данных не найден: %1").arg(path));
    return path;
}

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
    QStringList args = app.arguments().mid(1);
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
        if (verb == QLatin1String("import"))
            return runImportVerb(ctx);
        if (verb == QLatin1String("report"))
            return runReportVerb(ctx);
        if (verb == QLatin1String("clear-temp"))
            return runClearTempVerb(ctx);
        if (verb == QLatin1String("compact"))
            return runCompactVerb(ctx);
        if (verb == QLatin1String("users"))
            return listUsers(ctx);
        if (verb == QLatin1String("groups"))
            return listGroups(ctx);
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
