#include "import/LogImport.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/UserDirectory.h"
#include "import/Cp1251.h"
#include "import/LogReader.h"
#include "import/SessionJoin.h"
#include "shell/Progress.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

ImportError::ImportError(const QString& path, std::int64_t line, const QString& what)
    : std::runtime_error("bad input"), m_path(path), m_line(line)
{
    m_message = QStringLiteral("Ошибка в файле ") + path + QStringLiteral(", строка ") + QString::number(line) +
                QStringLiteral(": ") + what + QStringLiteral(".\r\nФайл не импортирован, импорт остановлен.");
}

QString ImportTexts::readFailure(const QString& reason)
{
    return QStringLiteral("не удалось прочитать файл (") + reason + QLatin1Char(')');
}

QString ExtractHost(QString& url)
{
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        url.remove(0, scheme + 3);
    const qsizetype slash = url.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        url.truncate(slash);
    return url;
}

namespace {

// Texts met in a file (hosts, days), each kept once and known by a small number.
class Interner
{
public:
    std::uint32_t id(std::string_view text)
    {
        const auto it = m_ids.find(text);
        if (it != m_ids.end())
            return it->second;
        if (m_blocks.empty() || m_used + text.size() > m_blockSize) {
            const std::size_t size = std::max(m_blockSize, text.size());
            m_blocks.push_back(std::make_unique<char[]>(size));
            m_bytes += size;
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        const std::string_view kept(at, text.size());
        const auto id = static_cast<std::uint32_t>(m_texts.size());
        m_texts.push_back(kept);
        m_ids.emplace(kept, id);
        return id;
    }
    std::string_view text(std::uint32_t id) const { return m_texts[id]; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(m_texts.size()); }
    // Roughly what the texts and their index hold.
    std::size_t bytes() const { return m_bytes + m_texts.size() * (sizeof(std::string_view) + 48); }

private:
    static constexpr std::size_t m_blockSize = 1 << 16;
    std::unordered_map<std::string_view, std::uint32_t> m_ids;
    std::vector<std::string_view> m_texts;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;
    std::size_t m_bytes = 0;
};

enum class LineKind
{
    Skipped,
    Other,
    Traffic,
    Request,
};

struct ParsedLine
{
    LineKind kind = LineKind::Skipped;
    std::int32_t session = 0;
    std::int32_t userId = 0;
    std::string_view day;
    std::string_view host;
    std::int64_t send = 0;
    std::int64_t recv = 0;
};

class FileImport
{
public:
    FileImport(Database& db, UserDirectory& users, const QString& path, const QString& table, const Progress& progress,
               const ImportOptions& options)
        : m_db(db), m_users(users), m_path(path), m_table(table), m_progress(progress), m_options(options)
    {
        if (table != QLatin1String("Traf") && table != QLatin1String("Tmp"))
            throw DbError(SQLITE_MISUSE, QStringLiteral("Неизвестная таблица %1").arg(table));
    }

    ImportStats run()
    {
        if (!m_reader.open(m_path))
            throw ImportError(m_path, 1, ImportTexts::readFailure(m_reader.errorString()));
        if (!m_options.staged) {
            if (inMemory())
                return m_stats;
            if (!m_reader.rewind())
                throw ImportError(m_path, 1, ImportTexts::readFailure(m_reader.errorString()));
        }
        staged();
        return m_stats;
    }

private:
    // The memory way; false when the file has to go through the staging table after all.
    bool inMemory()
    {
        // About a byte per two sessions: a false hit costs only a look into the spill file at the end.
        const std::size_t filterBytes = std::clamp<std::size_t>(static_cast<std::size_t>(m_reader.size() / 64),
                                                                std::size_t(64) << 10, std::size_t(16) << 20);
        SessionJoin join(m_options.generation, filterBytes, QFileInfo(m_db.path()).absolutePath());
        Interner hosts;
        Interner days;
        std::uint32_t lastDayId = 0;
        std::string_view lastDay;
        bool haveDay = false;
        startReading();
        ParsedLine p;
        std::int64_t checkAt = 4096;
        while (nextLine(p)) {
            if (p.kind != LineKind::Traffic && p.kind != LineKind::Request)
                continue;
            if (!haveDay || p.day != lastDay) {
                lastDayId = days.id(p.day);
                lastDay = days.text(lastDayId);
                haveDay = true;
            }
            const SessionJoin::Key key{p.session, p.userId, lastDayId};
            const bool ok =
                p.kind == LineKind::Traffic ? join.traffic(key, p.send, p.recv) : join.request(key, hosts.id(p.host));
            if (!ok)
                return false;
            if (m_lineNo >= checkAt) {
                checkAt = m_lineNo + 4096;
                if (join.bytes() + hosts.bytes() + days.bytes() > m_options.memoryBudget)
                    return false;
            }
        }
        if (!join.finish() || join.bytes() + hosts.bytes() + days.bytes() > m_options.memoryBudget)
            return false;
        const double aggregateStart = m_progress.now();
        m_stats.readSeconds = aggregateStart - m_start;
        m_progress.status(ImportTexts::kAggregating);
        // Rows go in by user and day text, the order of the report index: its pages are then
        // filled one after another instead of being sought out again for every row. Days are
        // ranked by their stored (UTF-8) bytes, as the index compares them.
        std::vector<std::string> dayTexts(days.count());
        for (std::uint32_t id = 0; id < days.count(); ++id)
            Cp1251::appendUtf8(days.text(id), dayTexts[id]);
        std::vector<std::uint32_t> byText(days.count());
        std::iota(byText.begin(), byText.end(), 0u);
        std::sort(byText.begin(), byText.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return dayTexts[a] < dayTexts[b]; });
        std::vector<std::uint32_t> dayRank(days.count());
        for (std::uint32_t rank = 0; rank < byText.size(); ++rank)
            dayRank[byText[rank]] = rank;
        // The sort keys sit in the rows themselves, so sorting does not chase pointers.
        struct Row
        {
            std::int32_t user;
            std::uint32_t dayRank;
            std::uint32_t url;
            const SessionJoin::Sums* sums;
        };
        std::vector<Row> rows;
        rows.reserve(join.siteCount());
        join.forEachSite([&](const SessionJoin::SiteKey& key, const SessionJoin::Sums& sums) {
            rows.push_back({key.user, dayRank[key.day], key.url, &sums});
        });
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (a.user != b.user)
                return a.user < b.user;
            if (a.dayRank != b.dayRank)
                return a.dayRank < b.dayRank;
            return a.url < b.url;
        });
        Statement insert = insertStatement();
        std::string url;
        int counter = 0;
        for (const Row& row : rows) {
            url.clear();
            Cp1251::appendUtf8(hosts.text(row.url), url);
            insert.reset();
            insert.bind(1, static_cast<std::int64_t>(row.user))
                .bindUtf8(2, url)
                .bind(3, row.sums->send)
                .bind(4, row.sums->recv)
                .bindUtf8(5, dayTexts[byText[row.dayRank]]);
            insert.run();
            ++m_stats.rowsAdded;
            afterRow(counter);
        }
        m_stats.aggregateSeconds = m_progress.now() - aggregateStart;
        return true;
    }

    // The way the stored queries define it: every row in Tm, then the grouped statement over SAS and SAT.
    void staged()
    {
        m_stats = ImportStats{};
        m_stats.staged = true;
        startReading();
        Statement stage = m_db.prepare(QStringLiteral("INSERT INTO Tm (session_id, send, recv, data_type, url, "
                                                      "user_id, dt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        std::string url;
        std::string day;
        ParsedLine p;
        while (nextLine(p)) {
            if (p.kind != LineKind::Traffic && p.kind != LineKind::Request)
                continue;
            const bool traffic = p.kind == LineKind::Traffic;
            url.clear();
            day.clear();
            Cp1251::appendUtf8(p.host, url);
            Cp1251::appendUtf8(p.day, day);
            stage.reset();
            stage.bind(1, static_cast<std::int64_t>(p.session))
                .bind(2, traffic ? p.send : 0)
                .bind(3, traffic ? p.recv : 0)
                .bindUtf8(4, traffic ? std::string_view("Traffic") : std::string_view("Requested:"))
                .bindUtf8(5, url)
                .bind(6, static_cast<std::int64_t>(p.userId))
                .bindUtf8(7, day);
            stage.run();
        }
        const double aggregateStart = m_progress.now();
        m_stats.readSeconds = aggregateStart - m_start;
        Statement rs = m_db.prepare(QStringLiteral(
            "SELECT SAS.user_id, SAS.url, SUM(SAT.send), SUM(SAT.recv), SAT.dt From SAT, SAS Where SAT.session_id = "
            "SAS.session_id And SAS.dt = SAT.dt And SAS.user_id = SAT.user_id GROUP BY SAS.url, SAS.user_id, SAT.dt;"));
        bool more = rs.step();
        m_progress.status(ImportTexts::kAggregating);
        Statement insert = insertStatement();
        int counter = 0;
        for (; more; more = rs.step()) {
            insert.reset();
            insert.bind(1, rs.int64(0))
                .bindUtf8(2, rs.utf8(1))
                .bind(3, rs.int64(2))
                .bind(4, rs.int64(3))
                .bindUtf8(5, rs.utf8(4));
            insert.run();
            ++m_stats.rowsAdded;
            afterRow(counter);
        }
        m_stats.aggregateSeconds = m_progress.now() - aggregateStart;
    }

    Statement insertStatement()
    {
        return m_db.prepare(
            QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt) VALUES (?1, ?2, ?3, ?4, ?5)").arg(m_table));
    }

    void afterRow(int& counter)
    {
        if (counter > 50) {
            m_progress.events();
            counter = 0;
        }
        ++counter;
    }

    void startReading()
    {
        m_start = m_progress.now();
        m_lineNo = 0;
        m_chars = 0;
        m_counter = 0;
        m_stats.lines = 0;
    }

    // The next line of the file, checked and its user found; false at the end of the file.
    bool nextLine(ParsedLine& p)
    {
        std::optional<std::string_view> line;
        try {
            line = m_reader.next();
        } catch (const LogReader::ReadFailure& e) {
            throw ImportError(m_path, m_lineNo + 1, ImportTexts::readFailure(e.reason));
        }
        if (!line)
            return false;
        ++m_lineNo;
        m_stats.lines = m_lineNo;
        m_chars += static_cast<std::int64_t>(line->size());
        parse(*line, p);
        if (++m_counter > 100) {
            m_progress.events();
            m_counter = 0;
            showProgress();
        }
        return true;
    }

    void parse(std::string_view line, ParsedLine& p)
    {
        LogLine::split(line, m_fields);
        const auto& f = m_fields.f;
        if (m_fields.count < 2)
            fail(ImportTexts::kTooFewFields);
        const std::string_view kind1 = f[1].substr(0, 7);
        if (kind1 == "Service" || kind1 == "Configu") {
            p.kind = LineKind::Skipped;
            return;
        }
        if (m_fields.count < 5)
            fail(ImportTexts::kTooFewFields);
        const auto session = LogLine::toInt32(f[3]);
        if (!session)
            fail(ImportTexts::kBadSession);
        p.session = *session;
        p.userId = userId(f[2]);
        p.day = f[0].substr(0, 8);
        if (f[4] == "Traffic") {
            if (m_fields.count < 9)
                fail(ImportTexts::kTooFewFields);
            const auto send = LogLine::toInt64(f[7]);
            const auto recv = LogLine::toInt64(f[8]);
            if (!send || !recv)
                fail(ImportTexts::kBadBytes);
            p.kind = LineKind::Traffic;
            p.send = *send;
            p.recv = *recv;
            p.host = {};
        } else if (f[4] == "Requested:") {
            if (m_fields.count < 6)
                fail(ImportTexts::kTooFewFields);
            p.kind = LineKind::Request;
            p.host = LogLine::host(f[5]);
        } else {
            p.kind = LineKind::Other;
        }
    }

    std::int32_t userId(std::string_view login)
    {
        if (m_haveLogin && login == m_lastLogin)
            return m_lastUserId;
        std::string key(login);
        auto it = m_loginIds.find(key);
        if (it == m_loginIds.end())
            it = m_loginIds.emplace(key, m_users.GetUserId(Cp1251::decode(login).toUpper())).first;
        m_lastLogin = it->first;
        m_lastUserId = it->second;
        m_haveLogin = true;
        return m_lastUserId;
    }

    [[noreturn]] void fail(const QString& what) { throw ImportError(m_path, m_lineNo, what); }

    void showProgress()
    {
        const double elapsed = m_progress.now() - m_start;
        // No measurable time yet: no rate to show.
        const std::int64_t rate = elapsed > 0 ? std::llround(static_cast<double>(m_chars) / elapsed) / 1024 : 0;
        m_progress.status(QStringLiteral("Загрузка файла ") + m_path + QStringLiteral(":  ") +
                          QString::number(m_chars / 1024) + QLatin1Char('/') + QString::number(m_reader.size() / 1024) +
                          QStringLiteral(" (") + QString::number(rate) + QStringLiteral("Kbps)"));
        if (m_options.bytesRead)
            m_options.bytesRead(m_chars, m_reader.size());
    }

    Database& m_db;
    UserDirectory& m_users;
    const QString& m_path;
    const QString m_table;
    const Progress& m_progress;
    const ImportOptions& m_options;
    LogReader m_reader;
    LogLine::Fields m_fields;
    ImportStats m_stats;
    double m_start = 0;
    std::int64_t m_lineNo = 0;
    std::int64_t m_chars = 0;
    int m_counter = 0;
    // Raw login bytes to user id, so a login is decoded and upper-cased once per file.
    std::unordered_map<std::string, std::int32_t> m_loginIds;
    std::string_view m_lastLogin;
    std::int32_t m_lastUserId = 0;
    bool m_haveLogin = false;
};

} // namespace

ImportStats ImportLogFile(Database& db, UserDirectory& users, const QString& path, const QString& table,
                          const Progress& progress, const ImportOptions& options)
{
    FileImport import(db, users, path, table, progress, options);
    return import.run();
}
