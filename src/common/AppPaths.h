#pragma once

#include <QString>

namespace AppPaths {

inline const QString kDatabaseName = QStringLiteral("kelvora.mdb");

// The database file beside the running program, or the one the build names. Needs the
// application object.
QString defaultDatabasePath();

} // namespace AppPaths
