/*
 * Turns numbers into text digit by digit, independent of the process locale, and completes folder
 * paths. Both number functions first let Qt produce the digits and then place the point, blanks or
 * zeros themselves.
 */
#include "common/Format.h"

#include <cmath>

namespace Format {

QString single(float value)
{
    if (value == 0.0f)
        return QStringLiteral(" 0");
    // Infinity and NaN have no exponent part to take apart, so they leave before the split.
    if (!std::isfinite(value))
        return QString::number(value);
    const bool negative = value < 0;
    const double v = std::fabs(static_cast<double>(value));
    // Seven significant digits, then written out in plain decimal. Qt's conversion ignores the process
    // locale, whose decimal point may be "," (a Russian desktop), so the text is the same everywhere.
    const QString scientific = QString::number(v, 'e', 6); // d.dddddde[+-]XX
    const qsizetype e = scientific.indexOf(QLatin1Char('e'));
    QString mantissa = scientific.left(e);
    mantissa.remove(QLatin1Char('.'));
    const int exponent = scientific.mid(e + 1).toInt();
    // At least one digit stays. 1500 arrives as "1.500000e+03" and is cut to "15".
    while (mantissa.size() > 1 && mantissa.endsWith(QLatin1Char('0')))
        mantissa.chop(1);
    QString digits;
    // 12.34375 has exponent 1, so the point follows two digits; 0.05 has exponent -2, giving -1
    // here and one zero after the point: ".05"; "15" with 4 is padded to "1500".
    const int pointAt = exponent + 1; // digits before the point
    if (pointAt <= 0) {
        digits = QLatin1Char('.') + QString(-pointAt, QLatin1Char('0')) + mantissa;
    } else if (pointAt >= mantissa.size()) {
        digits = mantissa + QString(pointAt - mantissa.size(), QLatin1Char('0'));
    } else {
        digits = mantissa.left(pointAt) + QLatin1Char('.') + mantissa.mid(pointAt);
    }
    return (negative ? QStringLiteral("-") : QStringLiteral(" ")) + digits;
}

QString digitsPattern(std::uint64_t value, const QString& pattern)
{
    QString digits = QString::number(value);
    QString out;
    int next = static_cast<int>(digits.size()) - 1; // next digit to lay, from the right
    // Stays -1 for a pattern without placeholders, which then comes back unchanged.
    int firstPlaceholder = -1;
    for (int i = 0; i < pattern.size(); ++i)
        if (pattern[i] == QLatin1Char('#') || pattern[i] == QLatin1Char('0')) {
            firstPlaceholder = i;
            break;
        }
    for (int i = static_cast<int>(pattern.size()) - 1; i >= 0; --i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('#') || c == QLatin1Char('0')) {
            if (next >= 0)
                out.prepend(digits[next--]);
            else if (c == QLatin1Char('0'))
                out.prepend(QLatin1Char('0'));
            // Surplus digits go in at the leftmost placeholder, so literal text before it stays in
            // front: 1234567 in "##0" lays 7, 6, 5, then "1234" at once.
            if (i == firstPlaceholder && next >= 0) {
                out.prepend(digits.left(next + 1));
                next = -1;
            }
        } else {
            out.prepend(c);
        }
    }
    return out;
}

QString withTrailingSeparator(const QString& folder, QChar separator)
{
    // Either slash counts as an ending, whichever separator was asked for.
    if (folder.endsWith(separator) || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder;
    return folder + separator;
}

} // namespace Format
