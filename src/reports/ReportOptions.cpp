/*
 * Reads the threshold text by hand, one character at a time, so that whatever follows the number
 * ends it instead of spoiling it.
 */
#include "reports/ReportOptions.h"

std::optional<double> leadingNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    QString number;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        number += text[i++];
    bool digits = false;
    bool point = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits = true;
            number += c;
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            number += c;
        } else {
            break;
        }
    }
    // A lone "-", "." or "+." has gathered characters but no digit, and ends here.
    if (!digits)
        return std::nullopt;
    // "12.kb" has gathered "12." and becomes "12"; the digit check above ensures that a digit
    // remains.
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

double thresholdBytes(const QString& kilobytes)
{
    // "1.5" gives 1536; a sign is kept, so "-2" gives -2048.
    return leadingNumber(kilobytes).value_or(0.0) * 1024.0;
}
