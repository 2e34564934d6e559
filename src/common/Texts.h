#pragma once

#include <QString>

#include <exception>

class DbError;

namespace Texts {

// The caption of the main window, which every message box carries as its title.
inline const QString kAppTitle = QStringLiteral("Анализ траффика");
inline const QString kDatabaseBusy = QStringLiteral("База данных занята другой программой. Повторите позже.");
// Said at once while a window's command waits for it (as long as an import waits).
inline const QString kDatabaseWaiting =
    QStringLiteral("База данных занята другой программой: ожидание ее освобождения (не дольше 10 мин.)...");
// The report index, built once at the first open of a file made without it.
inline const QString kIndexBuilding = QStringLiteral("Построение индекса отчетов...");
inline const QString kIndexBuilt = QStringLiteral("Индекс отчетов построен.");

// A request whose URL named no host is stored with an empty site; the reports name it so.
inline const QString kNoAddress = QStringLiteral("(без адреса)");
inline QString siteShown(const QString& site)
{
    return site.isEmpty() ? kNoAddress : site;
}

// What the administrator is shown for an engine failure.
QString databaseError(const DbError& error);
// ... and for any other failure that reaches a handler's one catch: the program's own text, or the
// standard library's put into Russian.
QString failure(const std::exception& error);
// The closing line of an import batch in the window and on the command line.
QString importElapsed(double seconds);

} // namespace Texts
