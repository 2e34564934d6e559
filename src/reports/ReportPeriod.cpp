#include "reports/ReportPeriod.h"

#include <QRegularExpression>

namespace ReportPeriod {

QString dayText(const QDate& day)
{
    return QStringLiteral("%1/%2/%3")
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(day.year() % 100, 2, 10, QLatin1Char('0'));
}

std::optional<QDate> parseDayText(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{2})/([0-9]{2})/([0-9]{2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int yy = m.captured(3).toInt();
    const QDate day(yy < 69 ? 2000 + yy : 1900 + yy, m.captured(1).toInt(), m.captured(2).toInt());
    if (!day.isValid())
        return std::nullopt;
    return day;
}

std::optional<QDate> parseCommandLineDay(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const auto m = iso.match(text);
    if (!m.hasMatch())
        return parseDayText(text);
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!day.isValid() || day < kFirstDay || day > kLastDay)
        return std::nullopt;
    return day;
}

std::int32_t serial(const QDate& day)
{
    return static_cast<std::int32_t>(QDate(1899, 12, 30).daysTo(day));
}

QDate fromSerial(std::int32_t serial)
{
    return QDate(1899, 12, 30).addDays(serial);
}

std::int64_t dayKey(const QDate& day)
{
    return std::int64_t(day.year()) * 10000 + day.month() * 100 + day.day();
}

QString dayKeySql()
{
    // Keep this text identical to the index expression in schema.sql. SQLite's own date()
    // takes 02/30 for a day, so the day of the month is checked against the month here.
    return QStringLiteral(
        "(CASE WHEN dt GLOB '[0-9][0-9]/[0-9][0-9]/[0-9][0-9]' AND substr(dt, 1, 2) BETWEEN '01' AND '12' "
        "AND substr(dt, 4, 2) BETWEEN '01' AND (CASE substr(dt, 1, 2) "
        "WHEN '02' THEN (CASE WHEN substr(dt, 7, 2) % 4 = 0 THEN '29' ELSE '28' END) "
        "WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END) "
        "THEN (CASE WHEN substr(dt, 7, 2) < '69' THEN 20000000 ELSE 19000000 END) "
        "+ substr(dt, 7, 2) * 10000 + substr(dt, 1, 2) * 100 + substr(dt, 4, 2) END)");
}

} // namespace ReportPeriod
