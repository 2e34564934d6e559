#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

// Windows-1251, the code page of the systems that write the proxy's logs.
namespace Cp1251 {

QString decode(std::string_view bytes);
// Appends the UTF-8 form of the bytes to out; the import's hot path, so no QString between.
void appendUtf8(std::string_view bytes, std::string& out);
// Characters with no place in the code page become "?".
QByteArray encode(const QString& text);

} // namespace Cp1251
