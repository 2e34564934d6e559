/*
 * Command-line options are taken out of an argument list by destructive steps: each helper removes
 * what it recognises, so whatever remains at the end is an error. The leading options are consumed
 * from the front first; a verb then pulls out its operands, values and flags, and rejects the
 * leftovers. Bad arguments surface as UsageError, while a database file the user may not reach
 * raises DbError instead. The location settled from the arguments or the context's default is what
 * gets opened, with index progress sent to the context's error stream.
 */
#include "common/CliArgs.h"

#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FileAccess.h"
#include "data/Location.h"

#include <QFileInfo>

#include <utility>

namespace Cli {
namespace {

// Writes UTF-8 whatever the locale, and flushes each line so that output and error lines sharing a
// terminal appear in the order they were written.
void writeLine(std::FILE* f, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
    std::fputc('\n', f);
    std::fflush(f);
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

// Stops at the first argument that is neither option, normally the verb, so a --database after it
// stays in args for database() to take.
Leading takeLeading(QStringList& args)
{
    Leading leading;
    for (;;) {
        if (args.isEmpty())
            return leading;
        QString* into = nullptr;
        QString name;
        // The name must match whole or be followed by "=", so a longer option that merely begins
        // with it is left alone.
        for (const auto& [option, field] : {std::pair{QStringLiteral("--config"), &leading.config},
                                            std::pair{QStringLiteral("--database"), &leading.database}})
            if (args.first() == option || args.first().startsWith(option + QLatin1Char('='))) {
                into = field;
                name = option;
            }
        if (!into)
            return leading;
        // A non-empty field means the option was already taken; this holds because an empty value
        // is refused below.
        if (!into->isEmpty())
            throw UsageError(QStringLiteral("Параметр %1 указан несколько раз").arg(name));
        if (args.first() == name) {
            if (args.size() < 2 || args[1].startsWith(QLatin1String("--")))
                throw UsageError(QStringLiteral("Не указано значение параметра %1").arg(name));
            *into = args[1];
            args.remove(0, 2);
        } else {
            *into = args.first().mid(name.size() + 1);
            // For "--database=a.mdb" the name has 10 characters, so mid(11) gives "a.mdb".
            args.removeFirst();
        }
        if (into->isEmpty())
            throw UsageError(QStringLiteral("Не указано значение параметра %1").arg(name));
        if (into == &leading.database) {
            const QString refusal = commandLinePasswordRefusal(Location(leading.database));
            if (!refusal.isEmpty())
                throw UsageError(refusal);
        }
    }
}

bool readInputLine(std::FILE* in, QByteArray& line, qsizetype maxBytes)
{
    line.clear();
    // Must follow clear(), which gives up the array's storage.
    line.reserve(maxBytes);
    bool any = false;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        any = true;
        if (c == '\n')
            break;
        // With maxBytes 3, "abcde" yields "abc", and reading still runs to the newline so the next
        // call starts on a fresh line.
        if (line.size() < maxBytes)
            line.append(static_cast<char>(c));
    }
    while (line.endsWith('\r'))
        line.chop(1);
    // True for a bare newline too, which tells an empty answer from the end of input.
    return any;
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
    // The index moves only past arguments that stay, since a removal shifts the next one into
    // place. For "--user", {--user a --x --user=b} gives {a, b} and leaves {--x}.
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

// Needs to run before the other helpers, or they would take options from among the operands and
// rejectUnknownOptions would refuse the "--" itself.
QStringList takeOperands(QStringList& args)
{
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    if (end < 0)
        return {};
    QStringList operands = args.mid(end + 1);
    args.resize(end);
    return operands;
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

void rejectLeftovers(const QStringList& args)
{
    // Checked first, so an unknown option is the one reported even when a stray argument stands
    // before it.
    rejectUnknownOptions(args);
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("Лишний параметр: %1").arg(args.first()));
}

Location database(QStringList& args, const Context& ctx, bool mayCreate)
{
    const QString named = takeValue(args, QStringLiteral("--database"));
    const bool given = !named.isEmpty();
    Location location = given ? Location(named) : ctx.defaultDatabase;
    const QString& path = location.text();
    if (!location.heldInFile()) {
        // Only this argument is checked here: the default came from --database before the verb, checked as
        // it was taken, or from the configuration file, allowed a password while only its owner reads it.
        const QString refusal = given ? commandLinePasswordRefusal(location) : QString();
        if (!refusal.isEmpty())
            throw UsageError(refusal);
        return location;
    }
    // A folder closed to the user hides a file that is there: that is no bad argument but a failure to reach it.
    const FileAccess::State state = FileAccess::stateOf(path);
    if (state == FileAccess::State::Denied)
        throw DbError(DbCode::Denied, FileAccess::deniedMessage(path));
    if (!mayCreate && state == FileAccess::State::Missing)
        // A libpq "key=value" string is no file name the program reads: it may hold a password all the same.
        throw UsageError(QStringLiteral("Файл базы данных не найден: %1").arg(maskPasswords(path)));
    return location;
}

void openDatabase(Database& db, const Location& database, const Context& ctx)
{
    // A percentage redrawn in place on a terminal; elsewhere a line when it starts and one when it is done.
    db.setIndexProgress([&ctx](int percent) {
        // The carriage return redraws the same line, and the newline is held back until 100
        // percent.
        if (ctx.errIsTerminal) {
            const QByteArray text = (QStringLiteral("\r") + Texts::kIndexBuilding + QLatin1Char(' ') +
                                     QString::number(percent) + QLatin1Char('%'))
                                        .toUtf8();
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), ctx.err);
            if (percent == 100)
                std::fputc('\n', ctx.err);
            std::fflush(ctx.err);
        } else if (percent == 0) {
            ctx.printError(Texts::kIndexBuilding);
        } else if (percent == 100) {
            ctx.printError(Texts::kIndexBuilt);
        }
    });
    db.open(database);
    // The callback holds a reference to ctx, so it is dropped here rather than left in a db that
    // may outlive the context.
    db.setIndexProgress({});
}

} // namespace Cli
