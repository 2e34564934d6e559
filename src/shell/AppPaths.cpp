/*
 * Places the default database file in the folder of the running program's executable.
 */
#include "shell/AppPaths.h"

#include "shell/Format.h"

#include <QCoreApplication>

namespace AppPaths {

QString defaultDatabasePath()
{
    return Format::withTrailingSeparator(QCoreApplication::applicationDirPath()) + kDatabaseName;
}

} // namespace AppPaths
