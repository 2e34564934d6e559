#include "import/RequestStaging.h"

#include "common/DayText.h"
#include "common/Progress.h"
#include "data/Database.h"
#include "data/Statement.h"
#include "import/ImportTypes.h"
#include "import/formats/LogParser.h"
#include "import/formats/LogFormat.h"

#include <string>

namespace RequestStaging {

namespace {

// Told the first reading's result: another text here would mean another file.
struct Changed
{
};

} // namespace

Result write(Database& db, const QString& table, std::int64_t importId, const Input& input, const UserOf& userOf,
             const Progress& progress)
{
    db.Execute(QStringLiteral("DROP TABLE IF EXISTS RequestStage"));
    db.Execute(QStringLiteral("CREATE TEMP TABLE RequestStage (user_id INTEGER NOT NULL, url TEXT NOT NULL, "
                              "send INTEGER NOT NULL, recv INTEGER NOT NULL, dt TEXT NOT NULL)"));
    Statement insert = db.prepare(
        QStringLiteral("INSERT INTO RequestStage (user_id, url, send, recv, dt) VALUES (?1, ?2, ?3, ?4, ?5)"));
    std::string site;
    std::int64_t lastDay = 0;
    QString dayText;
    int counter = 0;
    QString digest;
    std::int64_t wholeBytes = 0;
    try {
        wholeBytes = input.read(
            [&](const LogRecord& r) {
                const std::optional<std::int32_t> user = userOf(r.login);
                if (!user)
                    throw Changed{};
                site.clear();
                LogFormat::appendText(LogFormat::visibleText(r.site), site);
                if (dayText.isEmpty() || r.day != lastDay) {
                    dayText = QString::fromStdString(DayText::ofNumber(r.day));
                    lastDay = r.day;
                }
                insert.reset();
                insert.bind(1, static_cast<std::int64_t>(*user))
                    .bindUtf8(2, site)
                    .bind(3, r.sent)
                    .bind(4, r.received)
                    .bind(5, dayText);
                insert.run();
                if (++counter > 10000) {
                    progress.events();
                    counter = 0;
                }
            },
            digest);
    } catch (const Changed&) {
        throw ImportError(input.path, 0, ImportTexts::kChanged);
    }
    if (digest != input.digest || wholeBytes != input.contentSize)
        throw ImportError(input.path, 0, ImportTexts::kChanged);
    // Grouped by the stored texts, as the reading in memory groups them.
    db.Execute(QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt, import_id) "
                              "SELECT user_id, url, SUM(send), SUM(recv), dt, ?1 FROM RequestStage "
                              "GROUP BY user_id, dt, url ORDER BY user_id, dt, url")
                   .arg(table),
               {importId > 0 ? QVariant::fromValue(importId) : QVariant()});
    Result result;
    result.rows = db.changes();
    db.Execute(QStringLiteral("DROP TABLE RequestStage"));
    return result;
}

} // namespace RequestStaging
