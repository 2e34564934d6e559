/*
 * Turns directory entries into people for the loader and checks the input the directory search
 * needs. sync() drives it: read() fetches all entries, plan() matches them with the program's
 * logins in memory, and PeopleLoad::apply() writes the outcome. Matching rests on splitting a
 * login into a bare part and a domain, which plan() and matches() share. The filter is checked and
 * sent in the same normalised form, so what passed the check is what the server gets.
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

#include <algorithm>
#include <tuple>
#include <utility>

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

// A bare login fits any domain, and an empty domain option lets every prefix through. Otherwise
// the two must be equal with letter case folded.
bool domainAllowed(const Form& form, const QString& domain)
{
    return form.domain.isEmpty() || domain.isEmpty() || Database::foldCase(form.domain) == Database::foldCase(domain);
}

// Gives the filter one pair of outer parentheses where it has none: "mail=*" becomes "(mail=*)".
// Text that already starts with "(" is kept, so "(a=1)(b=2)" comes through whole and FilterCheck
// refuses its second part.
QString baseFilter(const Options& options)
{
    QString base = options.filter.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("(objectClass=%1)").arg(escapeFilterValue(QStringLiteral("person")));
    else if (!base.startsWith(QLatin1Char('(')))
        base = QLatin1Char('(') + base + QLatin1Char(')');
    return base;
}

// A search filter's form as LDAP writes it (RFC 4515), checked before any server is asked, so a typo is a bad
// argument of the command and not the server's refusal.
class FilterCheck
{
public:
    explicit FilterCheck(const QString& text) : m_s(text) {}

    // Reads by recursive descent: filter() handles the parentheses and operators, item() one
    // comparison, value() its right side. All of them move m_i forward over the text and throw at
    // the first mistake.
    void run()
    {
        filter();
        blanks();
        // Exactly one filter is allowed, because searchFilter() places it as one member of an "&"
        // list.
        if (m_i < m_s.size())
            fail(QStringLiteral("лишний текст после фильтра"));
    }

private:
    [[noreturn]] void fail(const QString& reason) const
    {
        throw DirectoryError(QStringLiteral("Неверный фильтр поиска %1: %2 (знак %3)").arg(m_s, reason).arg(m_i + 1));
    }
    // Past the end this gives a null character, which equals none of the characters looked for, so
    // the scanning loops stop there without a bounds test of their own.
    QChar at() const { return m_i < m_s.size() ? m_s[m_i] : QChar(); }
    void blanks()
    {
        while (at() == QLatin1Char(' '))
            ++m_i;
    }
    void expect(QChar c, const QString& reason)
    {
        if (at() != c)
            fail(reason);
        ++m_i;
    }
    static bool isWordChar(QChar c)
    {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
    }
    // May return an empty string, and takes dots and digits anywhere; callers decide whether
    // emptiness is an error and isNameOrOid() whether the form is right.
    QString word()
    {
        const qsizetype start = m_i;
        while (isWordChar(at()))
            ++m_i;
        return m_s.mid(start, m_i - start);
    }
    // A name (a letter, then letters, digits and "-") or a dotted number.
    static bool isNameOrOid(const QString& w)
    {
        static const QRegularExpression re(QStringLiteral("^([A-Za-z][A-Za-z0-9-]*|[0-9]+(\\.[0-9]+)+)$"));
        return re.match(w).hasMatch();
    }

    void filter()
    {
        blanks();
        // The reason is chosen before the call, so text that simply ends is told apart from a
        // wrong character.
        expect(QLatin1Char('('),
               m_i >= m_s.size() ? QStringLiteral("фильтр не закончен") : QStringLiteral("ожидается «(»"));
        blanks();
        const QChar c = at();
        if (c == QLatin1Char('&') || c == QLatin1Char('|')) {
            ++m_i;
            blanks();
            // Takes any number of inner filters, none included: "(&)" passes.
            while (at() == QLatin1Char('(')) {
                filter();
                blanks();
            }
        } else if (c == QLatin1Char('!')) {
            ++m_i;
            // "!" takes exactly one filter, so there is no loop; a second one fails at the closing
            // parenthesis below.
            filter();
            blanks();
        } else {
            item();
        }
        expect(QLatin1Char(')'),
               m_i >= m_s.size() ? QStringLiteral("не закрыта скобка") : QStringLiteral("ожидается «)»"));
    }

    void item()
    {
        const QString attr = word();
        // Options after the name, as in "userCertificate;binary". Each ";" must be followed by a
        // word.
        while (at() == QLatin1Char(';')) {
            ++m_i;
            if (word().isEmpty())
                fail(QStringLiteral("пустой параметр атрибута после «;»"));
        }
        bool starAllowed = false;
        if (at() == QLatin1Char(':')) {
            // An extensible match: attr[:dn][:rule]:=value.
            bool any = !attr.isEmpty();
            for (;;) {
                if (at() != QLatin1Char(':'))
                    fail(QStringLiteral("нет «:=» в правиле сравнения"));
                ++m_i;
                if (at() == QLatin1Char('=')) {
                    ++m_i;
                    break;
                }
                const QString part = word();
                if (!isNameOrOid(part))
                    fail(QStringLiteral("неверное правило сравнения"));
                any = true;
            }
            // Without an attribute there must be at least one part between the colons, so ":=x" is
            // refused.
            if (!any)
                fail(QStringLiteral("не указан атрибут"));
            if (!attr.isEmpty() && !isNameOrOid(attr))
                fail(QStringLiteral("неверное имя атрибута «%1»").arg(attr));
        } else {
            if (attr.isEmpty())
                fail(QStringLiteral("не указан атрибут"));
            if (!isNameOrOid(attr))
                fail(QStringLiteral("неверное имя атрибута «%1»").arg(attr));
            const QChar c = at();
            if (c == QLatin1Char('~') || c == QLatin1Char('>') || c == QLatin1Char('<')) {
                ++m_i;
                expect(QLatin1Char('='), QStringLiteral("ожидается «=» после «%1»").arg(c));
            } else {
                expect(QLatin1Char('='), QStringLiteral("нет знака сравнения (=, ~=, >=, <=)"));
                // A star means presence or a substring, which exists for plain "=" alone; with
                // "~=", ">=", "<=" or a matching rule it must be written "\2a".
                starAllowed = true;
            }
        }
        value(starAllowed);
    }

    void value(bool starAllowed)
    {
        const auto hex = [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                   (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        };
        // Stops at ")" without taking it, since filter() expects it. An empty value is accepted.
        while (m_i < m_s.size() && at() != QLatin1Char(')')) {
            const QChar c = at();
            if (c == QLatin1Char('('))
                fail(QStringLiteral("«(» в значении пишется как \\28"));
            if (c == QLatin1Char('*') && !starAllowed)
                fail(QStringLiteral("«*» допустима только после «=»"));
            // The loop condition has ruled out the end of the text, so this is a real NUL in the
            // filter and not the mark at() gives past the end.
            if (c == QChar(0))
                fail(QStringLiteral("нулевой символ в значении"));
            if (c == QLatin1Char('\\')) {
                // Both digits must lie inside the text. For "\2a" the index moves two here and one
                // below, landing after the "a".
                if (m_i + 2 >= m_s.size() || !hex(m_s[m_i + 1]) || !hex(m_s[m_i + 2]))
                    fail(QStringLiteral("после «\\» нужны две шестнадцатеричные цифры"));
                m_i += 2;
            }
            ++m_i;
        }
    }

    // A reference, not a copy: the text must outlive the checker, as the local in checkFilter()
    // does.
    const QString& m_s;
    qsizetype m_i = 0;
};

} // namespace

void checkFilter(const Options& options)
{
    const QString base = baseFilter(options);
    FilterCheck(base).run();
}

QString escapeFilterValue(const QString& value)
{
    // Multibyte characters pass as they are: the filter travels as UTF-8.
    QByteArray out;
    for (const char c : value.toUtf8()) {
        // Works on UTF-8 bytes; those of multibyte characters are all above 127 and cannot equal
        // these five. "a*(b)" becomes "a\2a\28b\29", and the padding turns NUL's "0" into "\00".
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0')
            out += '\\' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return QString::fromUtf8(out);
}

void checkAttributeName(const QString& option, const QString& name)
{
    // Stricter than the filter check: dotted numbers and ";" options are refused.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9-]*$"));
    if (!re.match(name).hasMatch())
        throw DirectoryError(QStringLiteral("Неверное имя атрибута в %1: %2").arg(option, name));
}

QString searchFilter(const Options& options)
{
    // Defaults give "(&(objectClass=person)(sAMAccountName=*))". Both arguments go in with one
    // call, so a "%2" in the administrator's filter is not replaced.
    return QStringLiteral("(&%1(%2=*))").arg(baseFilter(options), options.loginAttr);
}

// The same rule plan() applies through its hash, for a single pair; a change to one has to be made
// in the other.
bool matches(const QString& programLogin, const QString& directoryLogin, const QString& domain)
{
    const Form form = formOf(programLogin);
    return Database::foldCase(form.bare) == Database::foldCase(directoryLogin) && domainAllowed(form, domain);
}

// Works on its arguments alone, so a dry run gets the same plan as a real one.
Plan plan(const QList<Entry>& entries, const QStringList& programLogins, const QString& domain)
{
    // The program's logins by their bare part, folded.
    QHash<QString, QStringList> byBare;
    for (const QString& login : programLogins) {
        const Form form = formOf(login);
        // A login of another domain is not indexed, so no entry can claim it and it ends among the
        // unknown.
        if (!form.bare.isEmpty() && domainAllowed(form, domain))
            byBare[Database::foldCase(form.bare)] << login;
    }
    // A directory's entries and an entry's values are sets, which a server may hand out in any order: taken by
    // login, then name, so that a run, and its dry run, say the same lines in the same order each time.
    QList<Entry> sorted = entries;
    // Compares folded text first and the raw text second, so "Ivanov" and "ivanov" sit together
    // yet still have a fixed order. Entries with the same login are then ordered by DN.
    const auto folded = [](const QString& text) { return std::pair(Database::foldCase(text.trimmed()), text); };
    std::sort(sorted.begin(), sorted.end(), [&](const Entry& a, const Entry& b) {
        return std::tuple(folded(a.login), a.dn) < std::tuple(folded(b.login), b.dn);
    });
    Plan out;
    QSet<QString> matched;
    for (Entry& e : sorted) {
        std::sort(e.groups.begin(), e.groups.end(),
                  [&](const QString& a, const QString& b) { return folded(a) < folded(b); });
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
        // One known form is kept, prefix and all: "CORP\ivanov" alone gets no bare login beside
        // it.
        if (forms.size() == 1) {
            p.logins = forms;
        } else {
            // The bare login first: the person's own, made where absent; his other forms merge into it.
            p.logins << UserRecords::newUserLogin(login);
            // With "CORP\ivanov" and "ivanov@corp" known, the list is the new bare login followed
            // by both. With no form known, it is the bare login alone, a new user.
            p.logins += forms;
        }
        for (const QString& f : forms)
            matched.insert(f);
        out.people << p;
    }
    // Walks the caller's list instead of the hash, which keeps the order of the program's own
    // list.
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
    // One bit for group or others is enough to refuse: 0640 fails, 0600 and 0400 pass. The check
    // comes before anything is read.
    if (file.permissions() & others)
        throw DirectoryError(QStringLiteral("Файл пароля %1 доступен не только владельцу: нужны права 0600 "
                                            "(chmod 600 %1)")
                                 .arg(QDir::toNativeSeparators(path)));
#endif
    QByteArray password = file.readLine(4096);
    // Removes the line ending, "\r\n" included, but keeps spaces, which may belong to the
    // password. An empty first line gives an empty password, which read() refuses.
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
    // Comes after the server has answered but before planning, so a database that cannot be
    // written stops the run before the load; a dry run passes here too.
    db.requireWritable();
    Result result;
    // Counts what the server returned, including the entries plan() skips for a blank login or a
    // computer account.
    result.entries = entries.size();
    const Plan p = plan(entries, UserRecords::loginsInListOrder(db), options.domain);
    result.load = PeopleLoad::apply(db, p.people, {options.exact, options.dryRun});
    result.unknown = p.unknown;
    return result;
}

} // namespace DirectorySync
