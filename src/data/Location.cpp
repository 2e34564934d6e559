#include "data/Location.h"

#include <QFileDevice>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kMask = QStringLiteral("…");

// The user part of a URI's authority ("user" or "user:password"), as [start, end) of the text; an empty
// range where there is none. libpq ends the user part at the first '@' that comes before any '/'.
std::pair<qsizetype, qsizetype> userInfo(const QString& uri, qsizetype schemeEnd)
{
    for (qsizetype i = schemeEnd; i < uri.size(); ++i) {
        const QChar c = uri.at(i);
        if (c == QLatin1Char('@'))
            return {schemeEnd, i};
        if (c == QLatin1Char('/') || c == QLatin1Char('?'))
            break;
    }
    return {schemeEnd, schemeEnd};
}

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

} // namespace

Location::Location(const QString& text) : m_text(text), m_server(isServerText(text)) {}

bool Location::isServerText(const QString& text)
{
    return schemeEnd(text) >= 0;
}

bool Location::hasPassword() const
{
    if (!m_server)
        return false;
    const auto [from, to] = userInfo(m_text, schemeEnd(m_text));
    if (m_text.mid(from, to - from).contains(QLatin1Char(':')))
        return true;
    const qsizetype query = m_text.indexOf(QLatin1Char('?'));
    return query >= 0 && passwordSetting().match(m_text.mid(query)).hasMatch();
}

QString Location::shown() const
{
    return m_server ? maskPasswords(m_text) : m_text;
}

QString Location::display() const
{
    return m_server ? shown() : QDir::toNativeSeparators(m_text);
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
        out += result.mid(last, m.capturedStart(2) - last) + kMask;
        last = m.capturedEnd(2);
    }
    return out + result.mid(last);
}

QString commandLinePasswordRefusal(const Location& location)
{
    if (!location.hasPassword())
        return QString();
    return QStringLiteral("Пароль в адресе базы данных %1 не принимается в командной строке: её видят все "
                          "пользователи компьютера. Укажите пароль в файле ~/.pgpass (или в файле из PGPASSFILE) "
                          "либо в переменной PGPASSWORD.")
        .arg(location.shown());
}

QString configFilePasswordRefusal(const Location& location, const QString& configPath)
{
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
