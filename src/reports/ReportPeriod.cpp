#include "reports/ReportPeriod.h"

#include <QRegularExpression>

#include <stdexcept>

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

void checkPeriod(const QDate& first, const QDate& last)
{
    const auto inWindow = [](const QDate& day) { return day.isValid() && day >= kFirstDay && day <= kLastDay; };
    if (!inWindow(first) || !inWindow(last))
        throw std::runtime_error("Неверный отчетный период");
}

QString dayListSql(const QDate& first, const QDate& last)
{
    QString out;
    if (first > last)
        return out;
    out.reserve(int(first.daysTo(last) + 1) * 12);
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        if (!out.isEmpty())
            out += QStringLiteral(", ");
        out += QLatin1Char('\'') + dayText(day) + QLatin1Char('\'');
    }
    return out;
}

} // namespace ReportPeriod
