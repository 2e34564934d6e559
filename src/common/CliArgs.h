#pragma once

#include "common/Config.h"
#include "data/Location.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <stdexcept>

class Database;

// What every verb of the command line shares: exit codes, the bad-argument error, the context
// a verb runs in and the helpers that take its options apart.
namespace Cli {

enum ExitCode
{
    Success = 0,
    // Bad input in a log, a failed compaction, a database error.
    Failure = 1,
    // Bad arguments; nothing was written.
    BadArguments = 2,
};

// A bad argument: one line naming the problem, exit status 2.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

struct Context
{
    // The arguments after the verb.
    QStringList args;
    // The database that --database before the verb, the configuration or the build names, used unless
    // --database after the verb names another file.
    Location defaultDatabase;
    // The configuration file read for this run; empty when none was.
    Config config;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;
    // Where a question is answered; a verb that asks refuses to run without its "--yes" unless this is a terminal.
    std::FILE* in = stdin;
    bool inIsTerminal = false;

    void print(const QString& text) const;      // a line to standard output
    void printError(const QString& text) const; // a line to standard error
};

// The options that may stand before the verb (and then also apply to the windows).
struct Leading
{
    QString config;
    QString database;
};
// Takes --config FILE and --database FILE from the front of args, in either order.
Leading takeLeading(QStringList& args);

// One line typed on standard input (an answer, a password), without its line end, into line; at most
// maxBytes of it are kept, the rest of the line is read and dropped. False at the end of the input with
// nothing read. Read a character at a time into room reserved first, so a secret is never copied about.
bool readInputLine(std::FILE* in, QByteArray& line, qsizetype maxBytes);

// "--" ends the options: it and everything after it leave args, and what followed it is returned.
QStringList takeOperands(QStringList& args);
// Takes "--name VALUE" out of args; empty when absent, UsageError when the value is missing.
QString takeValue(QStringList& args, const QString& name);
// Takes every "--name VALUE" out of args, in order.
QStringList takeValues(QStringList& args, const QString& name);
// Takes "--name" out of args; true when it was there.
bool takeFlag(QStringList& args, const QString& name);
// Any argument left that starts with "--" is unknown.
void rejectUnknownOptions(const QStringList& args);
// Anything left once a verb has taken its options: an unknown option, then a stray argument.
void rejectLeftovers(const QStringList& args);
// The verb's database: --database FILE (or a PostgreSQL URI without a password), or the default, turned
// into a location here once; a file must exist.
Location database(QStringList& args, const Context& ctx, bool mayCreate = false);
// Opens the verb's database. The report index that the first open of a file made without it builds
// shows its progress on standard error.
void openDatabase(Database& db, const Location& database, const Context& ctx);

} // namespace Cli
