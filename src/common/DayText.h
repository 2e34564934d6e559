#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The day as the traffic tables store it: "MM/DD/YY", its two-digit year read in the window 1969-2068,
// the only years the calendar offers and the only days a log's line may carry.
namespace DayText {

inline constexpr int kFirstYear = 1969;
inline constexpr int kLastYear = 2068;
inline const QDate kFirstDay{kFirstYear, 1, 1};
inline const QDate kLastDay{kLastYear, 12, 31};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day);
// The window as such day numbers: 1969-01-01 and 2068-12-31.
inline constexpr std::int64_t kFirstNumber = -365;
inline constexpr std::int64_t kLastNumber = 36159;
inline bool inWindow(std::int64_t days)
{
    return days >= kFirstNumber && days <= kLastNumber;
}

// The year of a two-digit year, in the window.
inline int yearOf(int yy)
{
    return yy < 69 ? 2000 + yy : 1900 + yy;
}

// 10 December 2004 -> "12/10/04", whatever the locale's date separator.
QString of(const QDate& day);
// The text of a day number; the day must lie in the window (see inWindow), as the text cannot say its century.
std::string ofNumber(std::int64_t days);

struct Parts
{
    int year; // in the window
    int month;
    int day;
};
// A text of exactly "MM/DD/YY" that names a real day, else nothing.
std::optional<Parts> parts(std::string_view text);
// The same as a date.
std::optional<QDate> toDate(std::string_view text);
std::optional<QDate> toDate(const QString& text);
// A day typed on the command line: "MM/DD/YY" or "YYYY-MM-DD" (within the window).
std::optional<QDate> parseCommandLine(const QString& text);

} // namespace DayText
