#pragma once

#include "users/PeopleFile.h"
#include "users/PeopleLoad.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

class Database;

// People and their departments from the directory server (Active Directory, OpenLDAP), brought in by the
// rules of the people files.
namespace DirectorySync {

struct Options
{
    QString uri;
    QString base;
    // Empty: an anonymous search.
    QString bindDn;
    // Empty: every person (objectClass=person) that has the login attribute.
    QString filter;
    QString loginAttr = QStringLiteral("sAMAccountName");
    QString nameAttr = QStringLiteral("displayName");
    // "memberOf" (the first RDN of each group's DN) or "department" (the value itself).
    QString groupsAttr = QStringLiteral("memberOf");
    // Empty: prefixed logins of every domain match.
    QString domain;
    bool exact = false;
    bool dryRun = false;
};

// One person as the directory has him.
struct Entry
{
    QString dn;
    QString login;
    std::optional<QString> name;
    QStringList groups;
};

// The server could not be reached, refused the certificate, the bind or the search: what to tell the
// administrator, never with the password in it.
class DirectoryError : public std::runtime_error
{
public:
    explicit DirectoryError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A value as an LDAP filter must hold it: "*", "(", ")", "\" and NUL escaped as "\XX".
QString escapeFilterValue(const QString& value);
// The administrator's filter in the form LDAP writes filters (RFC 4515); throws DirectoryError saying where not.
void checkFilter(const Options& options);
// The search's filter: the administrator's (or objectClass=person) and the login attribute present.
QString searchFilter(const Options& options);
// An attribute name as LDAP writes it (a letter, then letters, digits and "-"); throws DirectoryError.
void checkAttributeName(const QString& option, const QString& name);

// The program's logins that are forms of the directory login: the login itself, DOMAIN\login and
// login@realm, letter case ignored; with a domain only DOMAIN\ of that name and realms whose first
// label it is.
bool matches(const QString& programLogin, const QString& directoryLogin, const QString& domain);

struct Plan
{
    QList<PersonLine> people;
    // The program's logins that no entry matched: left as they are.
    QStringList unknown;
};
// Each entry as a person of the load: a login not yet known added in upper case, one form kept as it
// is, several forms merged into the bare login (made where absent).
Plan plan(const QList<Entry>& entries, const QStringList& programLogins, const QString& domain);

// Reads the directory (libldap): StartTLS on ldap:// before a bind with a password, the paged results
// control past the server's size limit, no referral chased.
QList<Entry> read(const Options& options, const QByteArray& password);

struct Result
{
    PeopleLoad::Result load;
    QStringList unknown;
    qsizetype entries = 0;
    QString summary(bool dryRun) const;
};
// The bind password from its file: the first line, and only where the file is its owner's alone (0600 or
// stricter); throws DirectoryError otherwise, naming the file but never what it holds.
QByteArray readPasswordFile(const QString& path);

// Reads the directory first, then loads it in one transaction.
Result sync(Database& db, const Options& options, const QByteArray& password);

} // namespace DirectorySync
