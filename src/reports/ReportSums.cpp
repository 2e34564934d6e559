/*
 * Builds the overflow errors for the code that sums; the functions return them, and the caller
 * throws.
 */
#include "reports/ReportSums.h"

namespace ReportSums {

namespace {
// Begins with the full stop, so the sentences put before it must end without one.
const QString kNoReports = QStringLiteral(".\r\nОтчеты не созданы.");
} // namespace

std::runtime_error userOverflow(const QString& login)
{
    return std::runtime_error(
        (QStringLiteral("Сумма траффика пользователя %1 за период не помещается в 64 бита").arg(login) + kNoReports)
            .toStdString());
}

std::runtime_error totalOverflow(const QString& login)
{
    QString text = QStringLiteral("Сумма траффика пользователей за период не помещается в 64 бита");
    // Names the user whose addition failed, which depends on the order of summing.
    if (!login.isEmpty())
        text += QStringLiteral(" (превышена на пользователе %1)").arg(login);
    return std::runtime_error((text + kNoReports).toStdString());
}

} // namespace ReportSums
