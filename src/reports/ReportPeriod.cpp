/*
 * Checks a report period against the window of days and spells its days out as quoted SQL
 * literals.
 */
#include "reports/ReportPeriod.h"

#include "common/DayText.h"

#include <stdexcept>

namespace ReportPeriod {

void checkPeriod(const QDate& first, const QDate& last)
{
    const auto inWindow = [](const QDate& day) {
        return day.isValid() && day >= DayText::kFirstDay && day <= DayText::kLastDay;
    };
    // The order of the two days is not looked at: a reversed period passes.
    if (!inWindow(first) || !inWindow(last))
        throw std::runtime_error("Неверный отчетный период");
}

QString dayListSql(const QDate& first, const QDate& last)
{
    QString out;
    if (first > last)
        return out;
    // Twelve characters a day: eight of text, two quotes and ", ". Two days reserve 24 and fill
    // 22.
    out.reserve(int(first.daysTo(last) + 1) * 12);
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        if (!out.isEmpty())
            out += QStringLiteral(", ");
        out += QLatin1Char('\'') + DayText::of(day) + QLatin1Char('\'');
    }
    return out;
}

} // namespace ReportPeriod
