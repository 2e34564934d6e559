#pragma once

#include "import/formats/LogParser.h"

#include <QString>

#include <span>
#include <string_view>

// The log formats the import reads, one row each, in the order their first lines are tried. A new format is
// a parser and a row here.
namespace FormatTable {

std::span<const LogFormatRow> rows();
// The row whose recognises() takes the line first; the unrecognised content's where none does.
const LogFormatRow& ofLine(std::string_view firstLine);
// The format of a file, by its first non-empty line (gzip content decompressed first). A file of blank lines
// only is an empty log; a plain file that cannot be read is WinGate's, so its reading says why. Content that
// fits no row is read as bad input at that line: "формат журнала не распознан (…)", or for gzip content
// "сжатый файл не является журналом Squid или W3C".
const LogFormatRow& detect(const QString& path);
// False for those two.
bool recognised(const LogFormatRow& row);

// The formats the table knows, as messages list them ("WinGate, Squid или W3C"), from its rows; `compressed`:
// only those read from gzip content too (a log of one request a line).
QString knownFormats(bool compressed = false);
// Content of no known format: "формат журнала не распознан (ожидается журнал …)", and gzip content of none
// of those read compressed: "сжатый файл не является журналом …".
QString unrecognisedText();
QString compressedUnknownText();

} // namespace FormatTable
