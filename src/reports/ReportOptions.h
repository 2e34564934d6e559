#pragma once

#include "common/TargetTable.h"

#include <QString>

#include <cstdint>
#include <optional>

// What the report frame's boxes ask for, read afresh at every report.
struct ReportOptions
{
    // The traffic table both reports read.
    TargetTable table = TargetTable::Traf;
    // Site rows per user before the rest is grouped.
    std::int64_t siteLimit = 9;
    // Bytes; sites whose incoming bytes are below it go into the rest row. 0: no threshold.
    double threshold = 0;
    // "Сводка": the summary as a third file; and CSV copies of every table beside the reports.
    bool summary = false;
    bool csv = false;
};

namespace ReportLimits {
inline constexpr std::int64_t kDefaultSites = 9;
inline constexpr std::int64_t kAllSites = 4294967296LL;
} // namespace ReportLimits

// The number at the start of a threshold text, as the box has always read it: leading
// blanks skipped, an optional sign, digits with "." as decimal point, up to the first
// character that cannot continue it. Nothing when the text does not begin with a number.
std::optional<double> leadingNumber(const QString& text);

// The threshold box in bytes: its leading number times 1024, 0 for a text without one.
double thresholdBytes(const QString& kilobytes);
