/*
 * Builds the Russian sentences shown for failures and for a finished import, taking the reasons
 * from the data layer's helpers.
 */
#include "common/Texts.h"

#include "common/Format.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/Location.h"
#include "data/SystemReason.h"

namespace Texts {

QString databaseError(const DbError& error)
{
    if (error.isBusy())
        return kDatabaseBusy;
    // These errors are shown by their own message, without the general prefix, and with passwords
    // masked.
    if (error.code() == DbCode::Foreign || error.code() == DbCode::Refused || error.code() == DbCode::Denied ||
        error.code() == DbCode::JournalBeside)
        return maskPasswords(error.message());
    const QString reason = failureReason(error);
    // A reason without words of its own already begins with them.
    if (reason.startsWith(QStringLiteral("ошибка базы данных")))
        return QStringLiteral("О") + reason.mid(1);
    return QStringLiteral("Ошибка базы данных: ") + reason;
}

QString failure(const std::exception& error)
{
    QString text = exceptionReason(error);
    // An empty reason has no first character to raise.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString importElapsed(double seconds)
{
    // The blank before the number comes from Format::single: 12.5 reads "заняло 12.5 секунд".
    return QStringLiteral("Импортирование логов заняло") + Format::single(static_cast<float>(seconds)) +
           QStringLiteral(" секунд");
}

} // namespace Texts
