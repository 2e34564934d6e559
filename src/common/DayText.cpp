/*
 * Converts days between day numbers, QDate and the text "MM/DD/YY". Writing a date goes through
 * its day number, so daysFromCivil and ofNumber must keep the same epoch and era arithmetic. Texts
 * in that form are read through parts(), which checks shape, digits and calendar before a date is
 * built; input that fails gives an empty optional.
 */
#include "common/DayText.h"

#include <QRegularExpression>

namespace DayText {

namespace {

int digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

bool realDay(int year, int month, int day)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes kDays below.
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

} // namespace

// After Howard Hinnant's days_from_civil and civil_from_days.
std::int64_t daysFromCivil(int year, int month, int day)
{
    // Years are counted from March, which puts the leap day last, so one formula gives the day of
    // the year for every month.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Division truncates towards zero, so negative years are shifted first to round down: y = -1
    // gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 2004-12-10: era 5, yoe 4, doy 284, doe 1745, so 730485 + 1745 - 719468 = 12762.
    return era * 146097 + doe - 719468;
}

QString of(const QDate& day)
{
    return QString::fromStdString(ofNumber(daysFromCivil(day.year(), day.month(), day.day())));
}

std::string ofNumber(std::int64_t days)
{
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    y = ((y % 100) + 100) % 100;
    std::string text(8, '/');
    text[0] = static_cast<char>('0' + m / 10);
    text[1] = static_cast<char>('0' + m % 10);
    text[3] = static_cast<char>('0' + d / 10);
    text[4] = static_cast<char>('0' + d % 10);
    text[6] = static_cast<char>('0' + y / 10);
    text[7] = static_cast<char>('0' + y % 10);
    return text;
}

std::optional<Parts> parts(std::string_view text)
{
    if (text.size() != 8 || text[2] != '/' || text[5] != '/')
        return std::nullopt;
    int v[6];
    const int at[6] = {0, 1, 3, 4, 6, 7};
    for (int i = 0; i < 6; ++i)
        if ((v[i] = digit(text[std::size_t(at[i])])) < 0)
            return std::nullopt;
    // The century is settled before the day is checked, as leap years depend on it: "02/29/04"
    // passes as 2004, "02/29/69" fails as 1969.
    const Parts p{yearOf(v[4] * 10 + v[5]), v[0] * 10 + v[1], v[2] * 10 + v[3]};
    if (!realDay(p.year, p.month, p.day))
        return std::nullopt;
    return p;
}

std::optional<QDate> toDate(std::string_view text)
{
    const auto p = parts(text);
    if (!p)
        return std::nullopt;
    return QDate(p->year, p->month, p->day);
}

std::optional<QDate> toDate(const QString& text)
{
    // Latin-1 gives one byte per UTF-16 unit, so this check guarantees the eight bytes the view
    // below spans.
    if (text.size() != 8)
        return std::nullopt;
    const QByteArray bytes = text.toLatin1();
    return toDate(std::string_view(bytes.constData(), 8));
}

std::optional<QDate> parseCommandLine(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const auto m = iso.match(text);
    if (!m.hasMatch())
        return toDate(text);
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // QDate refuses days such as 2005-02-29; the window check is needed because four digits can
    // name years the two-digit text cannot tell apart.
    if (!day.isValid() || day < kFirstDay || day > kLastDay)
        return std::nullopt;
    return day;
}

} // namespace DayText
