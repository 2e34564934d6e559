#include "common/AppPaths.h"

#include "common/Format.h"

#include <QCoreApplication>

namespace AppPaths {

QString defaultDatabasePath()
{
    return Format::withTrailingSeparator(QCoreApplication::applicationDirPath()) + kDatabaseName;
}

} // namespace AppPaths
