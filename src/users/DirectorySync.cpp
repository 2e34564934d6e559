/*
 * Matches directory entries to the program's logins and hands the result to the people loader.
 * sync() first waits for the whole directory, then plan() compares entries with the stored logins
 * by their bare, case-folded part, and PeopleLoad::apply() takes the people it built. Logins that
 * no entry claimed travel back beside the load's own result. The helpers for filters, attribute
 * names and the password file serve the reader and the command, and report bad input as
 * DirectoryError.
 */
#include "users/DirectorySync.h"

#include "data/Database.h"
#include "users/UserRecords.h"
#include "data/FailureReason.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace DirectorySync {

namespace {

struct Form
{
    QString bare;
    // The NetBIOS domain before "\", or the realm's first label after "@"; empty for a bare login.
    QString domain;
};

Form formOf(const QString& login)
{
    if (const qsizetype slash = login.indexOf(QLatin1Char('\\')); slash >= 0)
        return {login.mid(slash + 1), login.left(slash)};
    if (const qsizetype at = login.indexOf(QLatin1Char('@')); at >= 0)
        return {login.left(at), login.mid(at + 1).section(QLatin1Char('.'), 0, 0)};
    return {login, QString()};
}

// A bare login passes under any domain, and an empty domain passes every login. With "corp" set,
// CORP\ivanov passes and LAB\ivanov does not.
bool domainAllowed(const Form& form, const QString& domain)
{
    return form.domain.isEmpty() || domain.isEmpty() || Database::foldCase(form.domain) == Database::foldCase(domain);
}

} // namespace

QString escapeFilterValue(const QString& value)
{
    // Multibyte characters pass as they are: the filter travels as UTF-8.
    QByteArray out;
    for (const char c : value.toUtf8()) {
        // "a*(b" becomes "a\2a\28b". The padding matters for NUL, whose hex form is the single
        // digit 0 and must be written "\00".
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0')
            out += '\\' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return QString::fromUtf8(out);
}

// searchFilter() relies on this form, as it inserts the name unescaped. Numeric OIDs and names
// with options, such as "cn;lang-ru", are refused.
void checkAttributeName(const QString& option, const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9-]*$"));
    if (!re.match(name).hasMatch())
        throw DirectoryError(QStringLiteral("Неверное имя атрибута в %1: %2").arg(option, name));
}

QString searchFilter(const Options& options)
{
    QString base = options.filter.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("(objectClass=%1)").arg(escapeFilterValue(QStringLiteral("person")));
    else if (!base.startsWith(QLatin1Char('(')))
        base = QLatin1Char('(') + base + QLatin1Char(')');
    return QStringLiteral("(&%1(%2=*))").arg(base, options.loginAttr);
}

// The test for one pair of logins that plan() makes through its hash; a change to the rule has to
// be made in both.
bool matches(const QString& programLogin, const QString& directoryLogin, const QString& domain)
{
    const Form form = formOf(programLogin);
    return Database::foldCase(form.bare) == Database::foldCase(directoryLogin) && domainAllowed(form, domain);
}

Plan plan(const QList<Entry>& entries, const QStringList& programLogins, const QString& domain)
{
    // The program's logins by their bare part, folded.
    QHash<QString, QStringList> byBare;
    for (const QString& login : programLogins) {
        const Form form = formOf(login);
        // A login of another domain never enters the hash, so it ends up among the unknown.
        if (!form.bare.isEmpty() && domainAllowed(form, domain))
            byBare[Database::foldCase(form.bare)] << login;
    }
    Plan out;
    QSet<QString> matched;
    for (const Entry& e : entries) {
        if (UserRecords::isBlank(e.login))
            continue;
        const QString login = e.login.trimmed();
        // Active Directory's computer accounts are persons too (computer derives from user), named "PC01$":
        // no one logs in to the proxy as them.
        if (login.endsWith(QLatin1Char('$')))
            continue;
        const QStringList forms = byBare.value(Database::foldCase(login));
        PersonLine p;
        p.where = QStringLiteral("Запись каталога %1").arg(e.dn);
        p.name = e.name;
        p.groups = e.groups;
        // A single known form is kept as stored, prefix included: if only CORP\ivanov exists, no
        // bare login is made. With none, the list holds just the new login.
        if (forms.size() == 1) {
            p.logins = forms;
        } else {
            // The bare login first: the person's own, made where absent; his other forms merge into it.
            p.logins << UserRecords::newUserLogin(login);
            p.logins += forms;
        }
        // The stored spelling is recorded, so the check below can compare without folding.
        for (const QString& f : forms)
            matched.insert(f);
        out.people << p;
    }
    for (const QString& login : programLogins)
        if (!matched.contains(login))
            out.unknown << login;
    return out;
}

QByteArray readPasswordFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DirectoryError(QStringLiteral("Не удалось прочитать файл пароля %1: %2")
                                 .arg(QDir::toNativeSeparators(path), failureReason(file)));
#ifndef Q_OS_WIN
    // Windows keeps its access lists elsewhere; the mode bits say nothing there.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // One bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (file.permissions() & others)
        throw DirectoryError(QStringLiteral("Файл пароля %1 доступен не только владельцу: нужны права 0600 "
                                            "(chmod 600 %1)")
                                 .arg(QDir::toNativeSeparators(path)));
#endif
    // Reads at most 4096 bytes of the first line. Only line endings are cut, so spaces stay part
    // of the password; an empty file gives an empty password, which read() refuses.
    QByteArray password = file.readLine(4096);
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    return password;
}

QString Result::summary(bool dryRun) const
{
    return QStringLiteral("Записей в каталоге: %1, логинов, которых нет в каталоге: %2. ")
               .arg(entries)
               .arg(unknown.size()) +
           load.summary(dryRun);
}

Result sync(Database& db, const Options& options, const QByteArray& password)
{
    // Nothing is locked while the server answers.
    const QList<Entry> entries = read(options, password);
    db.requireWritable();
    Result result;
    result.entries = entries.size();
    // The logins are listed after the wait for the server, so the plan fits the accounts as they
    // stand just before the load.
    const Plan p = plan(entries, UserRecords::loginsInListOrder(db), options.domain);
    result.load = PeopleLoad::apply(db, p.people, {options.exact, options.dryRun});
    result.unknown = p.unknown;
    return result;
}

} // namespace DirectorySync
