#pragma once

#include <QString>

#include <cstdint>

namespace Format {

// A single-precision number as the program has always printed its timings: one blank in
// place of the sign (or "-"), "." as decimal point, at most seven significant digits, plain
// decimal notation, no zero before the point below 1. 12.34375 -> " 12.34375", 0.5 -> " .5".
QString single(float value);

// A whole number laid into a digit pattern from the right: "#" writes a digit while digits
// are left, "0" always writes one, any other character is written as it stands; digits the
// pattern has no room for go in front. ("### ##0", 54) -> " 54", 1464 -> "1 464".
QString digitsPattern(std::uint64_t value, const QString& pattern);

// The folder of the program's executable with a trailing separator.
QString withTrailingSeparator(const QString& folder, QChar separator = QLatin1Char('/'));

} // namespace Format
