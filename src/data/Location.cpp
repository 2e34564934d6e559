#include "data/Location.h"

#include <QDir>
#include <QFileDevice>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <cctype>

namespace {

const QString kMask = QStringLiteral("…");

qsizetype schemeEnd(const QString& text)
{
    for (const QLatin1String scheme : {QLatin1String("postgresql://"), QLatin1String("postgres://")})
        if (text.startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    return -1;
}

// "password=..." (in a URI's query after '?' or '&', or in a "key=value" connection string), with an
// optional quoted value; the value's range is group 2.
const QRegularExpression& passwordSetting()
{
    // The quoted form is tried first, so a value such as 'a b' is taken whole, with its quotes; an
    // unquoted one ends at '&', '#' or white space.
    static const QRegularExpression re(QStringLiteral(R"((^|[?&\s])password\s*=\s*('(?:[^'\\]|\\.)*'|[^&\s#]*))"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// "scheme://user:password@" anywhere in a text.
const QRegularExpression& uriPassword()
{
    static const QRegularExpression re(QStringLiteral(R"((postgres(?:ql)?://[^:@/?\s]*):([^@/?\s]*)@)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The options libpq takes a secret from: its own mark for a value to hide, and the two it has by name.
bool isSecret(const PQconninfoOption& option)
{
    const QByteArray keyword(option.keyword);
    return keyword == "password" || keyword == "sslpassword" || (option.dispchar && option.dispchar[0] == '*');
}

// A value as a URI carries it: the ASCII that libpq would read otherwise (a separator, '%') percent-encoded;
// other letters stay as they are, so a Cyrillic name reads as itself.
QString encoded(const QString& value, QLatin1String keep = {})
{
    static const QLatin1String unreserved("-._~");
    QString out;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || std::isalnum(static_cast<unsigned char>(u)) || unreserved.contains(c) || keep.contains(c))
            out += c;
        else
            out += QLatin1Char('%') + QString::number(unsigned{u}, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
    return out;
}

// A dbname may itself be a connection string or URI; whatever it holds is a location of its own.
bool isNestedLocation(const QByteArray& keyword, const QString& value)
{
    return keyword == "dbname" && !Location(value).heldInFile();
}

} // namespace

Location::Location(const QString& text) : m_text(text), m_server(namesServer(text))
{
    if (!m_server)
        return;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.toUtf8().constData(), &error);
    // libpq's reason quotes the text: it is not kept.
    if (error)
        PQfreemem(error);
    if (!options)
        return;
    m_parsed = true;
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val) {
            // A secret's value is not kept either: only that it was given.
            const bool secret = isSecret(*o);
            m_options.append({QByteArray(o->keyword), secret ? QString() : QString::fromUtf8(o->val), secret});
        }
    PQconninfoFree(options);
}

bool Location::namesServer(const QString& text)
{
    return schemeEnd(text) >= 0;
}

bool Location::hasPassword() const
{
    for (const auto& [keyword, value, secret] : m_options) {
        if (secret || (isNestedLocation(keyword, value) && Location(value).hasPassword()))
            return true;
    }
    return false;
}

QString Location::shown() const
{
    if (!m_server)
        return QDir::toNativeSeparators(m_text);
    const QString scheme = m_text.left(schemeEnd(m_text));
    if (!m_parsed)
        return scheme + kMask;
    QString user;
    QString host;
    QString port;
    QString dbname;
    QStringList query;
    for (const auto& [keyword, value, secret] : m_options) {
        if (secret)
            query << QString::fromLatin1(keyword) + QLatin1Char('=') + kMask;
        else if (keyword == "user")
            user = value;
        else if (keyword == "host")
            host = value;
        else if (keyword == "port")
            port = value;
        else if (keyword == "dbname")
            dbname = isNestedLocation(keyword, value) ? Location(value).shown() : value;
        else
            query << QString::fromLatin1(keyword) + QLatin1Char('=') + encoded(value, QLatin1String("/:,@"));
    }
    // One host by name or address goes before the path; a socket's folder, or a list of hosts, goes into the
    // query as libpq takes it there.
    const bool hostInQuery = host.contains(QLatin1Char(',')) || port.contains(QLatin1Char(',')) ||
                             host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')) ||
                             (host.size() > 2 && host.at(0).isLetter() && host.at(1) == QLatin1Char(':') &&
                              (host.at(2) == QLatin1Char('\\') || host.at(2) == QLatin1Char('/')));
    QString authority = user.isEmpty() ? QString() : encoded(user) + QLatin1Char('@');
    if (hostInQuery) {
        QStringList where;
        if (!host.isEmpty())
            where << QStringLiteral("host=") + encoded(host, QLatin1String("/:,@\\"));
        if (!port.isEmpty())
            where << QStringLiteral("port=") + encoded(port, QLatin1String(","));
        query = where + query;
    } else {
        authority += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : encoded(host);
        if (!port.isEmpty())
            authority += QLatin1Char(':') + encoded(port);
    }
    QString result = scheme + authority;
    // The path always comes before a query: libpq takes an '@' before the first '/' for the end of a user name.
    if (!dbname.isEmpty() || !query.isEmpty())
        result += QLatin1Char('/') + encoded(dbname);
    if (!query.isEmpty())
        result += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return result;
}

QString maskPasswords(const QString& text)
{
    QString result = text;
    result.replace(uriPassword(), QStringLiteral("\\1:") + kMask + QStringLiteral("@"));
    QString out;
    qsizetype last = 0;
    auto it = passwordSetting().globalMatch(result);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // A location already shown masked ("password=…: reason") keeps what follows its mask.
        const qsizetype end = m.captured(2).startsWith(kMask) ? m.capturedStart(2) + kMask.size() : m.capturedEnd(2);
        out += result.mid(last, m.capturedStart(2) - last) + kMask;
        last = end;
    }
    return out + result.mid(last);
}

namespace {

// The form a server's location takes, for a refusal that may not quote the text itself.
const QString kServerForm = QStringLiteral("postgresql://пользователь@сервер:порт/база?параметр=значение");

} // namespace

QString commandLinePasswordRefusal(const Location& location)
{
    if (location.isUnreadable())
        return QStringLiteral(
                   "Адрес сервера базы данных в командной строке не удалось разобрать: ожидается адрес вида %1 "
                   "с параметрами, которые знает libpq.")
            .arg(kServerForm);
    if (!location.hasPassword())
        return QString();
    return QStringLiteral("Пароль в адресе базы данных %1 не принимается в командной строке: её видят все "
                          "пользователи компьютера. Укажите пароль в файле ~/.pgpass (или в файле из PGPASSFILE) "
                          "либо в переменной PGPASSWORD.")
        .arg(location.shown());
}

QString configFilePasswordRefusal(const Location& location, const QString& configPath)
{
    if (location.isUnreadable())
        return QStringLiteral(
                   "Адрес сервера базы данных в файле настроек %1 не удалось разобрать: ожидается адрес вида "
                   "%2 с параметрами, которые знает libpq.")
            .arg(configPath, kServerForm);
    if (!location.hasPassword())
        return QString();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!(QFileInfo(configPath).permissions() & others))
        return QString();
    return QStringLiteral("Пароль в адресе базы данных %1 не принимается: файл настроек %2 могут читать другие "
                          "пользователи. Оставьте его читаемым только для владельца (chmod 600) или укажите "
                          "пароль в файле ~/.pgpass (или в файле из PGPASSFILE).")
        .arg(location.shown(), configPath);
}
