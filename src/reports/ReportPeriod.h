#pragma once

#include <QDate>
#include <QString>

#include <optional>

// The report period and the set of day texts the reports select by (the day text itself is
// common/DayText's).
namespace ReportPeriod {

// A period whose first day comes after its last holds no day at all.
inline const QString kWrongOrder = QStringLiteral("Начальная дата позже конечной.");

// A period the reports can be made for: both days valid and in the window. Throws otherwise.
void checkPeriod(const QDate& first, const QDate& last);

// The period's days as an SQL list of their texts, in calendar order: "'12/31/04', '01/01/05'".
// The report reads the rows whose dt is one of them, so a stored text that is no valid day
// never matches. Empty when the period ends before it starts.
QString dayListSql(const QDate& first, const QDate& last);

} // namespace ReportPeriod
