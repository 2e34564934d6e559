#pragma once

#include "data/Location.h"

#include <QString>

struct Config;

namespace AppPaths {

inline const QString kDatabaseName = QStringLiteral("kelvora.mdb");

// The database file beside the running program, or the one the build names. Needs the
// application object.
QString defaultDatabasePath();
// The database a run uses unless a verb's own --database says otherwise: the one named before the
// verb, else the configuration's, else the default one.
Location databasePath(const QString& named, const Config& config);

} // namespace AppPaths
