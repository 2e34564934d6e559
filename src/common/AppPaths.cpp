#include "common/AppPaths.h"

#include "common/Config.h"
#include "common/Format.h"

#include <QCoreApplication>

namespace AppPaths {

QString defaultDatabasePath()
{
#ifdef KELVORA_DATABASE_PATH
    // An installed program's folder is not writable by its users; the build names the place.
    return QStringLiteral(KELVORA_DATABASE_PATH);
#else
    return Format::withTrailingSeparator(QCoreApplication::applicationDirPath()) + kDatabaseName;
#endif
}

Location databasePath(const QString& named, const Config& config)
{
    if (!named.isEmpty())
        return Location(named);
    if (!config.database.isEmpty())
        return config.database;
    return Location(defaultDatabasePath());
}

} // namespace AppPaths
