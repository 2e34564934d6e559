#include "common/Texts.h"

#include "data/DbError.h"

namespace Texts {

QString databaseError(const DbError& error)
{
    if (error.isBusy())
        return kDatabaseBusy;
    return QStringLiteral("Ошибка базы данных (код %1): %2").arg(error.code()).arg(error.message());
}

} // namespace Texts
