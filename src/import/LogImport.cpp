#include "import/LogImport.h"

#include "common/Progress.h"
#include "common/TextNumbers.h"
#include "data/Database.h"
#include "data/UserDirectory.h"
#include "import/Cp1251.h"
#include "import/FileNames.h"
#include "import/LineFeed.h"
#include "import/LineRecords.h"
#include "import/LogReader.h"
#include "import/OtherLogImport.h"
#include "import/SessionJoin.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

ImportError::ImportError(const QString& path, std::int64_t line, const QString& what)
    : std::runtime_error("bad input"), m_path(path), m_line(line), m_reason(what)
{
}

QString ImportError::message(const QString& lineBreak) const
{
    const QString where = m_line > 0 ? QStringLiteral(", строка ") + QString::number(m_line) : QString();
    return QStringLiteral("Ошибка в файле ") + m_path + where + QStringLiteral(": ") + m_reason + QLatin1Char('.') +
           lineBreak + QStringLiteral("Файл не импортирован, импорт остановлен.");
}

QString ImportTexts::readFailure(const QString& reason)
{
    return QStringLiteral("не удалось прочитать файл (") + reason + QLatin1Char(')');
}

namespace {

class FileImport
{
public:
    FileImport(Database& db, UserDirectory& users, const QString& path, TargetTable table, const Progress& progress,
               const ImportOptions& options)
        : m_db(db), m_users(users), m_path(path), m_table(tableName(table)), m_progress(progress), m_options(options),
          m_reader(options.blockLines)
    {
    }

    ImportStats run()
    {
        if (!m_reader.open(m_path))
            throw ImportError(m_path, 1, ImportTexts::readFailure(m_reader.errorString()));
        m_reader.start();
        if (!m_options.staged) {
            if (inMemory())
                return m_stats;
            m_block = nullptr;
            m_userByKey.clear();
            m_dayTexts = TextNumbers();
            m_hostTexts = TextNumbers();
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
        TextNumbers hosts;
        TextNumbers days;
        std::uint32_t lastDayId = 0;
        std::string_view lastDay;
        bool haveDay = false;
        std::vector<std::uint32_t> dayByKey;
        std::vector<std::uint32_t> hostByKey;
        startReading();
        ParsedLine p;
        std::int64_t checkAt = 4096;
        while (nextLine(p)) {
            if (p.kind != LineKind::Traffic && p.kind != LineKind::Request)
                continue;
            if (p.dayKey != TextNumbers::kNone) {
                lastDayId = known(dayByKey, p.dayKey, days, p.day);
                haveDay = false;
            } else if (!haveDay || p.day != lastDay) {
                lastDayId = days.id(p.day);
                lastDay = days.text(lastDayId);
                haveDay = true;
            }
            const SessionJoin::Key key{p.session, p.userId, lastDayId};
            const bool ok =
                p.kind == LineKind::Traffic
                    ? join.traffic(key, p.send, p.recv)
                    : join.request(key, p.hostKey != TextNumbers::kNone ? known(hostByKey, p.hostKey, hosts, p.host)
                                                                        : hosts.id(p.host));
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

    // The interner's number for a text the reading thread numbered.
    static std::uint32_t known(std::vector<std::uint32_t>& byKey, std::uint32_t key, TextNumbers& texts,
                               std::string_view text)
    {
        if (key < byKey.size() && byKey[key] != TextNumbers::kNone)
            return byKey[key];
        if (key >= byKey.size())
            byKey.resize(key + 1, TextNumbers::kNone);
        byKey[key] = texts.id(text);
        return byKey[key];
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
        while (!m_block || m_at == m_block->lines.size()) {
            if (m_block) {
                switch (m_block->end) {
                case LineBlock::End::More:
                    break;
                case LineBlock::End::Eof:
                    return false;
                case LineBlock::End::Failed:
                    throw ImportError(m_path, m_lineNo + 1, ImportTexts::readFailure(m_block->what));
                case LineBlock::End::Crashed:
                    std::rethrow_exception(m_block->error);
                }
            }
            m_block = &m_reader.next();
            m_at = 0;
        }
        const LineBlock& b = *m_block;
        const LineRecord& r = b.lines[m_at++];
        ++m_lineNo;
        m_stats.lines = m_lineNo;
        m_chars += static_cast<std::int64_t>(r.length);
        p.kind = r.kind;
        if (r.kind == LineKind::Bad) {
            if (b.badAfterUser)
                userIdOf(b, r);
            fail(b.what);
        }
        if (r.kind != LineKind::Skipped) {
            p.userId = userIdOf(b, r);
            p.session = r.session;
            p.day = textOf(m_dayTexts, r.dayKey, b, r.day, r.dayLength);
            p.dayKey = r.dayKey;
            if (r.kind == LineKind::Request) {
                p.host = textOf(m_hostTexts, r.host.key, b, r.host.at, r.host.length);
                p.hostKey = r.host.key;
            } else {
                p.host = {};
                p.hostKey = TextNumbers::kNone;
            }
            if (r.kind == LineKind::Traffic) {
                p.send = r.bytes.send;
                p.recv = r.bytes.recv;
            }
        }
        if (++m_counter > 100) {
            m_progress.events();
            m_counter = 0;
            showProgress();
        }
        return true;
    }

    std::int32_t userIdOf(const LineBlock& b, const LineRecord& r)
    {
        const std::uint32_t key = r.login.key;
        if (key == TextNumbers::kNone)
            return userId(b.view(r.login.at, r.login.length));
        if (key < m_userByKey.size())
            return m_userByKey[key];
        // Numbered in the order first met: a new number is the next one, and its text is in the block.
        const std::int32_t id = userId(b.view(r.login.at, r.login.length));
        m_userByKey.push_back(id);
        return id;
    }

    // A day's or host's text: kept here from where it is met first, so a later line needs only its number.
    static std::string_view textOf(TextNumbers& texts, std::uint32_t key, const LineBlock& b, std::uint32_t at,
                                   std::uint32_t length)
    {
        if (key == TextNumbers::kNone)
            return b.view(at, length);
        if (key >= texts.count())
            texts.id(b.view(at, length));
        return texts.text(key);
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
        // The count goes first, so a display can tell the progress text that follows from any other.
        if (m_options.bytesRead)
            m_options.bytesRead(m_chars, m_reader.size());
        const double elapsed = m_progress.now() - m_start;
        // No measurable time yet: no rate to show.
        const std::int64_t rate = elapsed > 0 ? std::llround(static_cast<double>(m_chars) / elapsed) / 1024 : 0;
        m_progress.status(QStringLiteral("Загрузка файла ") + m_path + QStringLiteral(":  ") +
                          QString::number(m_chars / 1024) + QLatin1Char('/') + QString::number(m_reader.size() / 1024) +
                          QStringLiteral(" (") + QString::number(rate) + QStringLiteral("Kbps)"));
    }

    Database& m_db;
    UserDirectory& m_users;
    const QString& m_path;
    const QString m_table;
    const Progress& m_progress;
    const ImportOptions& m_options;
    LineFeed m_reader;
    const LineBlock* m_block = nullptr;
    std::size_t m_at = 0;
    ImportStats m_stats;
    double m_start = 0;
    std::int64_t m_lineNo = 0;
    std::int64_t m_chars = 0;
    int m_counter = 0;
    // Raw login bytes to user id, so a login is decoded and upper-cased once per file.
    std::unordered_map<std::string, std::int32_t> m_loginIds;
    // The reading thread's login numbers to user ids.
    std::vector<std::int32_t> m_userByKey;
    // The reading thread's day and host numbers to their texts.
    TextNumbers m_dayTexts;
    TextNumbers m_hostTexts;
    std::string_view m_lastLogin;
    std::int32_t m_lastUserId = 0;
    bool m_haveLogin = false;
};

} // namespace

ImportStats ImportLogFile(Database& db, UserDirectory& users, const QString& path, TargetTable table,
                          const Progress& progress, const ImportOptions& options)
{
    // A FIFO or a device would keep the first read waiting for ever; a link to a log is followed.
    if (const FileNames::Status file = FileNames::status(path); file.exists && !file.regular)
        throw ImportError(path, 0, ImportTexts::kNotRegularFile);
    if (const LogFormat::Kind kind = LogFormat::detect(path); kind != LogFormat::Kind::WinGate)
        return importOtherLog(kind, db, users, path, table, progress, options);
    FileImport import(db, users, path, table, progress, options);
    return import.run();
}
