/*
 * Carries out the user and group commands, from the words typed to a printed line and an exit
 * code. A run function has parse() take the options out and split the rest into an action and its
 * names, then picks a handler by the action. Handlers check the number of names before they open
 * the database, so a wrong count does not touch it, and then turn the outcome of the record
 * functions into a message. Wrong usage is thrown as Cli::UsageError, while a refusal by the data
 * is printed through refuse() and returned as a code.
 */
#include "users/UserVerbs.h"

#include "common/CliArgs.h"
#include "data/Database.h"
#include "users/AliasRecords.h"
#include "users/GroupRecords.h"
#include "users/UserMerge.h"
#include "users/UserRecords.h"
#include "users/UserTexts.h"

namespace {

using namespace UserTexts;
using UserRecords::Outcome;

// The verb's operands once its options are taken: the action, then its names. "--" lets a name begin with "-".
struct Parsed
{
    QString action;
    QStringList names;
    Location database;
    bool yes = false;
};

// The options go first, so that what is left in ctx.args, followed by the operands, is the action
// and its names. The words remove, --yes, --, -x leave remove in ctx.args and -x in operands,
// which gives the action remove and the name -x.
Parsed parse(Cli::Context& ctx, bool takesYes)
{
    Parsed p;
    QStringList operands = Cli::takeOperands(ctx.args);
    p.database = Cli::database(ctx.args, ctx);
    if (takesYes)
        p.yes = Cli::takeFlag(ctx.args, QStringLiteral("--yes"));
    Cli::rejectUnknownOptions(ctx.args);
    p.names = ctx.args + operands;
    ctx.args.clear();
    if (!p.names.isEmpty())
        p.action = p.names.takeFirst();
    return p;
}

// A most of -1 sets no upper limit. Otherwise the first name too many is the one at index most:
// with most 2 and the names a, b, c the message shows c.
void requireCount(const Parsed& p, qsizetype least, qsizetype most, const QString& usage)
{
    if (p.names.size() < least)
        throw Cli::UsageError(QStringLiteral("Не хватает параметров: %1").arg(usage));
    if (most >= 0 && p.names.size() > most)
        throw Cli::UsageError(QStringLiteral("Лишний параметр: %1").arg(p.names.at(most)));
}

// For the handlers that change data: the check for writing comes before their look-ups and the
// question. listAliases() just reads, so it opens through Cli directly.
void open(Cli::Context& ctx, Database& db, const Location& database)
{
    Cli::openDatabase(db, database, ctx);
    db.requireWritable();
}

int refuse(const Cli::Context& ctx, const QString& message, int code)
{
    ctx.printError(QStringLiteral("kelvora: ") + oneLine(message));
    return code;
}

int gone(const Cli::Context& ctx, const QStringList& logins)
{
    return refuse(ctx, kUserNotFound + logins.join(QStringLiteral(", ")), Cli::BadArguments);
}

QStringList missingLogins(Database& db, const QStringList& logins)
{
    QStringList missing;
    for (const QString& login : logins)
        if (!UserRecords::userId(db, login))
            missing << login;
    return missing;
}

// The window's question, asked on the terminal; a script must say --yes.
bool confirmed(const Cli::Context& ctx, const QString& question)
{
    if (!ctx.inIsTerminal)
        throw Cli::UsageError(
            QStringLiteral("Удаление нужно подтвердить: стандартный ввод не терминал, укажите --yes"));
    const QByteArray prompt = (oneLine(question) + QStringLiteral(" [да/нет] ")).toUtf8();
    std::fwrite(prompt.constData(), 1, static_cast<size_t>(prompt.size()), ctx.err);
    // The prompt has no line end, so a buffered stream could hold it back while the program
    // already waits for the answer.
    std::fflush(ctx.err);
    QByteArray line;
    if (!Cli::readInputLine(ctx.in, line, 255))
        return false;
    const QString answer = QString::fromUtf8(line).trimmed().toLower();
    // Only the first letter counts, after trimming and lowering the case: "Да", "д" and "Yes"
    // agree, while an empty line does not, nor does a failed read above.
    return answer.startsWith(QStringLiteral("д")) || answer.startsWith(QLatin1Char('y'));
}

// The login and name are settled before the database is opened, so a blank login is refused
// without it. A name left out reaches newUserDisplay() as an empty string, which is what value(1)
// returns past the end.
int addUser(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 1, 2, QStringLiteral("user add ЛОГИН [ИМЯ]"));
    const QString login = UserRecords::newUserLogin(p.names[0]);
    if (UserRecords::isBlank(login))
        return refuse(ctx, kEmptyName, Cli::BadArguments);
    const QString display = UserRecords::newUserDisplay(login, p.names.value(1));
    Database db;
    open(ctx, db, p.database);
    if (UserRecords::addUser(db, login, display) == Outcome::Duplicate)
        return refuse(ctx, kDuplicateLogin, Cli::Failure);
    ctx.print(QStringLiteral("Добавлен пользователь %1: %2").arg(login, display));
    return Cli::Success;
}

int setName(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 2, 2, QStringLiteral("user set-name ЛОГИН ИМЯ"));
    Database db;
    open(ctx, db, p.database);
    const auto id = UserRecords::userId(db, p.names[0]);
    if (!id)
        return gone(ctx, {p.names[0]});
    const QStringList logins = UserRecords::loginsInListOrder(db);
    QString login = p.names[0];
    // Replaces the typed login with the spelling in the list, so the display name and the message
    // work from the stored one; if several fold alike, the last in the list is used.
    for (const QString& l : logins)
        if (Database::foldCase(l) == Database::foldCase(login))
            login = l;
    const QString display = UserRecords::newUserDisplay(login, p.names[1]);
    if (UserRecords::setDisplay(db, login, display) == Outcome::NoSuchUser)
        return gone(ctx, {p.names[0]});
    ctx.print(QStringLiteral("Имя пользователя %1: %2").arg(login, display));
    return Cli::Success;
}

int removeUsers(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 1, -1, QStringLiteral("user remove [--yes] ЛОГИН..."));
    Database db;
    open(ctx, db, p.database);
    // All or nothing: a script that names a gone login learns it before anything is removed.
    if (const QStringList missing = missingLogins(db, p.names); !missing.isEmpty())
        return gone(ctx, missing);
    // --yes is tested first, so with it the question is not asked and the input need not be a
    // terminal. A no is a finished command, not an error, and ends with Success.
    if (!p.yes && !confirmed(ctx, removeQuestion(p.names))) {
        ctx.printError(QStringLiteral("Ничего не удалено."));
        return Cli::Success;
    }
    const int removed = UserRecords::removeUsers(db, p.names);
    ctx.print(QStringLiteral("Удалено пользователей: %1").arg(removed));
    return Cli::Success;
}

int merge(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 2, -1, QStringLiteral("user merge В_ЛОГИН ЛОГИН..."));
    Database db;
    open(ctx, db, p.database);
    // The first name is the user who stays, and the rest go into him. What r.names holds depends
    // on the status: the logins not found, the login given twice over, or a login and the user it
    // already belongs to.
    const UserMerge::Result r = UserMerge::merge(db, p.names[0], p.names.mid(1));
    switch (r.status) {
    case UserMerge::Status::NoSuchUser:
        return gone(ctx, r.names);
    case UserMerge::Status::SameUser:
        return refuse(ctx, QStringLiteral("Нельзя объединить пользователя %1 с ним самим").arg(r.names.value(0)),
                      Cli::BadArguments);
    case UserMerge::Status::AliasOfAnother:
        return refuse(
            ctx, QStringLiteral("Логин %1 уже объединен с пользователем %2").arg(r.names.value(0), r.names.value(1)),
            Cli::Failure);
    case UserMerge::Status::Done:
        break;
    }
    for (const QString& line : r.lines)
        ctx.print(line);
    return Cli::Success;
}

int unmerge(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 2, 2, QStringLiteral("user unmerge В_ЛОГИН ЛОГИН"));
    Database db;
    open(ctx, db, p.database);
    switch (UserMerge::unmerge(db, p.names[0], p.names[1])) {
    case UserMerge::Unmerge::NoSuchUser:
        return gone(ctx, {p.names[0]});
    case UserMerge::Unmerge::NoSuchAlias:
        return refuse(ctx, QStringLiteral("Логин %1 не объединен с пользователем %2").arg(p.names[1], p.names[0]),
                      Cli::BadArguments);
    case UserMerge::Unmerge::Done:
        break;
    }
    ctx.print(QStringLiteral("Логин %1 больше не объединен с %2").arg(p.names[1], p.names[0]));
    return Cli::Success;
}

// Prints a login and its alias on a line with a tab between; with no aliases nothing is printed
// and the command still succeeds.
int listAliases(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 0, 0, QStringLiteral("user aliases"));
    Database db;
    Cli::openDatabase(db, p.database, ctx);
    for (const AliasRecords::Alias& a : AliasRecords::all(db))
        ctx.print(a.login + QLatin1Char('\t') + a.alias);
    return Cli::Success;
}

int addGroup(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 1, 1, QStringLiteral("group add ИМЯ"));
    Database db;
    open(ctx, db, p.database);
    switch (GroupRecords::addGroup(db, p.names[0])) {
    case Outcome::EmptyName:
        return refuse(ctx, kEmptyName, Cli::BadArguments);
    case Outcome::Duplicate:
        return refuse(ctx, kDuplicateGroup, Cli::Failure);
    // Outcome is shared with the user functions and has values that do not concern a group, so
    // success falls under default with them.
    default:
        break;
    }
    ctx.print(QStringLiteral("Добавлена группа %1").arg(p.names[0]));
    return Cli::Success;
}

int removeGroup(Cli::Context& ctx, const Parsed& p)
{
    requireCount(p, 1, 1, QStringLiteral("group remove ИМЯ"));
    Database db;
    open(ctx, db, p.database);
    switch (GroupRecords::removeGroup(db, p.names[0])) {
    case GroupRecords::RemoveGroup::NoSuchGroup:
        return refuse(ctx, kGroupNotFound + p.names[0], Cli::BadArguments);
    // A group that still has members is refused, so they have to be taken out with remove-member
    // first.
    case GroupRecords::RemoveGroup::HasMembers:
        return refuse(ctx, kGroupHasMembers, Cli::Failure);
    case GroupRecords::RemoveGroup::Removed:
        break;
    }
    ctx.print(QStringLiteral("Удалена группа %1").arg(p.names[0]));
    return Cli::Success;
}

// Adds and removes members by one path, as the two differ just in the call and the texts. The
// group and all the logins are looked up before a change, so one unknown login stops the command
// with nothing done.
int members(Cli::Context& ctx, const Parsed& p, bool add)
{
    requireCount(p, 2, -1,
                 add ? QStringLiteral("group add-member ИМЯ ЛОГИН...")
                     : QStringLiteral("group remove-member ИМЯ ЛОГИН..."));
    Database db;
    open(ctx, db, p.database);
    const QString& group = p.names[0];
    const QStringList logins = p.names.mid(1);
    if (!GroupRecords::groupId(db, group))
        return refuse(ctx, kGroupNotFound + group, Cli::BadArguments);
    QStringList missing;
    for (const QString& login : logins)
        if (GroupRecords::memberRows(db, login).isEmpty())
            missing << login;
    if (!missing.isEmpty())
        return gone(ctx, missing);
    // missing is empty at this point, so names in it afterwards come from this call. Together with
    // the empty optional it covers a group or login that went away after the checks above.
    const std::optional<int> done = add ? GroupRecords::addMembers(db, group, logins, &missing)
                                        : GroupRecords::removeMembers(db, group, logins, &missing);
    if (!done)
        return refuse(ctx, kGroupNotFound + group, Cli::BadArguments);
    if (!missing.isEmpty())
        return gone(ctx, missing);
    ctx.print(add ? addedToGroup(logins.size(), GroupRecords::storedName(db, group).value_or(group))
                  : kRemovedFromGroup);
    return Cli::Success;
}

} // namespace

int runUserVerb(Cli::Context& ctx)
{
    const Parsed p = parse(ctx, true);
    // parse() takes --yes before the action is known, so the actions that do not ask for
    // confirmation have to refuse it here.
    if (p.yes && p.action != QLatin1String("remove"))
        throw Cli::UsageError(QStringLiteral("Неизвестный параметр: --yes"));
    if (p.action == QLatin1String("add"))
        return addUser(ctx, p);
    if (p.action == QLatin1String("set-name"))
        return setName(ctx, p);
    if (p.action == QLatin1String("remove"))
        return removeUsers(ctx, p);
    if (p.action == QLatin1String("merge"))
        return merge(ctx, p);
    if (p.action == QLatin1String("unmerge"))
        return unmerge(ctx, p);
    if (p.action == QLatin1String("aliases"))
        return listAliases(ctx, p);
    throw Cli::UsageError(p.action.isEmpty() ? QStringLiteral("Не указано действие: user add|set-name|remove|merge|"
                                                              "unmerge|aliases")
                                             : QStringLiteral("Неизвестное действие: user %1").arg(p.action));
}

int runGroupVerb(Cli::Context& ctx)
{
    const Parsed p = parse(ctx, false);
    if (p.action == QLatin1String("add"))
        return addGroup(ctx, p);
    if (p.action == QLatin1String("remove"))
        return removeGroup(ctx, p);
    if (p.action == QLatin1String("add-member"))
        return members(ctx, p, true);
    if (p.action == QLatin1String("remove-member"))
        return members(ctx, p, false);
    throw Cli::UsageError(p.action.isEmpty()
                              ? QStringLiteral("Не указано действие: group add|remove|add-member|remove-member")
                              : QStringLiteral("Неизвестное действие: group %1").arg(p.action));
}
