#include "import/RequestStaging.h"

#include "common/DayText.h"
#include "common/Progress.h"
#include "data/BulkAppend.h"
#include "data/Database.h"
#include "data/Statement.h"
#include "import/ImportTypes.h"
#include "import/formats/LogParser.h"
#include "import/formats/LogFormat.h"

#include <deque>
#include <string>

namespace RequestStaging {

namespace {

// Records whose texts are held at once: they go to the database together, and their texts then go.
constexpr std::size_t kRowsHeld = std::size_t(BulkAppend::kRowsPerStatement) * 256;

// Told the first reading's result: another text here would mean another file.
struct Changed
{
};

} // namespace

Result write(Database& db, const QString& table, std::int64_t importId, const Input& input, const UserOf& userOf,
             const Progress& progress)
{
    db.Execute(QStringLiteral("DROP TABLE IF EXISTS RequestStage"));
    // BIGINT: a server's INTEGER holds only 32 bits, and a record's bytes may be more.
    db.Execute(QStringLiteral("CREATE TEMP TABLE RequestStage (user_id BIGINT NOT NULL, url TEXT NOT NULL, "
                              "send BIGINT NOT NULL, recv BIGINT NOT NULL, dt TEXT NOT NULL)"));
    // Many rows to a statement (on a server, COPY); the texts stay until the rows that name them are written.
    BulkAppend insert(db, QStringLiteral("RequestStage"),
                      {QStringLiteral("user_id"), QStringLiteral("url"), QStringLiteral("send"), QStringLiteral("recv"),
                       QStringLiteral("dt")});
    std::deque<std::string> texts;
    std::size_t waiting = 0;
    std::int64_t lastDay = 0;
    std::string dayText;
    int counter = 0;
    QString digest;
    std::int64_t wholeBytes = 0;
    try {
        wholeBytes = input.read(
            [&](const LogRecord& r) {
                const std::optional<std::int32_t> user = userOf(r.login);
                if (!user)
                    throw Changed{};
                std::string& site = texts.emplace_back();
                LogFormat::appendText(LogFormat::visibleText(r.site), site);
                if (dayText.empty() || r.day != lastDay) {
                    dayText = DayText::ofNumber(r.day);
                    lastDay = r.day;
                }
                const std::string& day = texts.emplace_back(dayText);
                insert.add(static_cast<std::int64_t>(*user))
                    .add(std::string_view(site))
                    .add(r.sent)
                    .add(r.received)
                    .add(std::string_view(day));
                insert.endRow();
                if (++waiting == kRowsHeld) {
                    insert.flush();
                    texts.clear();
                    waiting = 0;
                }
                if (++counter > 10000) {
                    progress.events();
                    counter = 0;
                }
            },
            digest);
        insert.flush();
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
