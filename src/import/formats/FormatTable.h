#pragma once

#include "import/formats/LogParser.h"

#include <QString>

#include <span>
#include <string_view>

// The log formats the import reads, one row each, in the order their first lines are tried. A new format is
// a parser and a row here.
namespace FormatTable {

std::span<const LogFormatRow> rows();
// The row whose recognises() takes the line first.
const LogFormatRow& ofLine(std::string_view firstLine);
// The format of a file, by its first non-empty line (gzip content decompressed first). A plain file that
// cannot be read, or whose line fits no other format, is WinGate's, so its reading says what is wrong; gzip
// content that fits none is the unknown content's, bad input at its first non-empty line.
const LogFormatRow& detect(const QString& path);

} // namespace FormatTable
