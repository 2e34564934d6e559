#pragma once

#include <QDate>
#include <QString>

#include <optional>

// The report period: the day texts the date fields show ("MM/DD/YY", as the import stores
// every day), and the set of day texts the reports select by. Two-digit years are read in the
// window 1969-2068, the only years the calendar offers.
namespace ReportPeriod {

inline const QDate kFirstDay{1969, 1, 1};
inline const QDate kLastDay{2068, 12, 31};

// A period whose first day comes after its last holds no day at all.
inline const QString kWrongOrder = QStringLiteral("Начальная дата позже конечной.");

// 10 December 2004 -> "12/10/04", whatever the locale's date separator.
QString dayText(const QDate& day);
// A day text back to its date; nothing for a text that is not a valid day in that form.
std::optional<QDate> parseDayText(const QString& text);
// A day typed on the command line: "MM/DD/YY" or "YYYY-MM-DD" (within the window).
std::optional<QDate> parseCommandLineDay(const QString& text);

// A period the reports can be made for: both days valid and in the window. Throws otherwise.
void checkPeriod(const QDate& first, const QDate& last);

// The period's days as an SQL list of their texts, in calendar order: "'12/31/04', '01/01/05'".
// The report reads the rows whose dt is one of them, so a stored text that is no valid day
// never matches. Empty when the period ends before it starts.
QString dayListSql(const QDate& first, const QDate& last);

} // namespace ReportPeriod
