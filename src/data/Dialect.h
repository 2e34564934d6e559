#pragma once

#include <QString>

// The program's own dialect of SQL, as every engine takes it.
namespace Dialect {

// The dialect's few differences, mended into the engines' common form ("DELETE * FROM").
QString toEngineSql(const QString& sql);
// Letter-case folding used by the program's look-ups by name (Cyrillic too).
QString foldCase(const QString& text);

} // namespace Dialect
