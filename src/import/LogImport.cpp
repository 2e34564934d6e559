#include "import/LogImport.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/UserDirectory.h"
#include "import/Cp1251.h"
#include "import/LogReader.h"
#include "import/OtherLogImport.h"
#include "import/SessionJoin.h"
#include "shell/Progress.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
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
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t find(std::string_view text) const
    {
        const auto it = m_ids.find(text);
        return it != m_ids.end() ? it->second : kNone;
    }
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

enum class LineKind : std::uint8_t
{
    Skipped,
    Other,
    Traffic,
    Request,
    Bad,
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
    // The reading thread's numbers for the day and the host (first met, first numbered), or kNone.
    std::uint32_t dayKey = Interner::kNone;
    std::uint32_t hostKey = Interner::kNone;
};

// One line as the reading thread leaves it: checked and its numbers converted. A text (login, day, host)
// comes with the reading thread's number for it, given in the order first met; the text itself is in the
// block only where it is met first, or has no number (Interner::kNone), so a block stays small.
struct LineRecord
{
    struct Bytes
    {
        std::int64_t send;
        std::int64_t recv;
    };
    struct Text
    {
        std::uint32_t at;
        std::uint32_t length;
        std::uint32_t key;
    };
    union {
        Bytes bytes; // traffic
        Text host;   // request
    };
    std::int32_t session;
    std::uint32_t length; // the line's bytes without its end
    Text login;
    std::uint32_t day;
    std::uint32_t dayKey;
    std::uint8_t dayLength;
    LineKind kind;
};

struct LineBlock
{
    enum class End : std::uint8_t
    {
        More,    // further blocks follow
        Eof,     // the file ends here, or a bad line (the last record) ends the reading
        Failed,  // reading failed after the last record: what says why
        Crashed, // the reading thread failed: error holds it
    };
    std::vector<LineRecord> lines;
    std::vector<char> text;
    End end = End::More;
    // The bad line's user is looked up before the line is rejected, as when it is read in place.
    bool badAfterUser = false;
    QString what;
    std::exception_ptr error;

    std::string_view view(std::uint32_t at, std::uint32_t length) const { return {text.data() + at, length}; }
};

// Reads the file and checks its lines on a thread of its own, a few blocks ahead of the import, which
// takes them in file order: everything that depends on the order (users, pairing, progress, events)
// stays with the caller. The blocks are few and reused, so memory does not grow with the file.
class LineFeed
{
public:
    explicit LineFeed(std::size_t blockLines) : m_blockLines(std::max<std::size_t>(1, blockLines)) {}
    ~LineFeed() { stop(); }
    LineFeed(const LineFeed&) = delete;
    LineFeed& operator=(const LineFeed&) = delete;

    bool open(const QString& path) { return m_reader.open(path); }
    std::int64_t size() const { return m_reader.size(); }
    QString errorString() const { return m_reader.errorString(); }

    void start()
    {
        stop();
        m_stopping = false;
        m_full.clear();
        for (Keys& k : m_keys)
            k = Keys{};
        while (m_free.size() + (m_current ? 1 : 0) < kBlocks)
            m_free.push_back(std::make_unique<LineBlock>());
        if (m_current)
            m_free.push_back(std::move(m_current));
        m_thread = std::thread([this] { produce(); });
    }

    bool rewind()
    {
        stop();
        if (!m_reader.rewind())
            return false;
        start();
        return true;
    }

    // The next block in file order; the one before goes back to the reading thread.
    const LineBlock& next()
    {
        std::unique_lock lock(m_mutex);
        if (m_current) {
            m_free.push_back(std::move(m_current));
            m_changed.notify_all();
        }
        m_changed.wait(lock, [&] { return !m_full.empty(); });
        m_current = std::move(m_full.front());
        m_full.pop_front();
        return *m_current;
    }

private:
    static constexpr std::size_t kBlocks = 32;
    static constexpr std::size_t kBlockText = std::size_t(1) << 19;
    static constexpr std::uint32_t kMaxKeys = 1 << 14;
    static constexpr std::size_t kMaxKeyBytes = std::size_t(1) << 20;

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void produce()
    {
        for (;;) {
            std::unique_ptr<LineBlock> block;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopping || !m_free.empty(); });
                if (m_stopping)
                    return;
                block = std::move(m_free.back());
                m_free.pop_back();
            }
            block->lines.clear();
            // A block that once took a very long line gives its memory back.
            if (block->text.capacity() > 4 * kBlockText)
                std::vector<char>().swap(block->text);
            block->text.clear();
            block->end = LineBlock::End::More;
            block->badAfterUser = false;
            block->what.clear();
            block->error = nullptr;
            try {
                fill(*block);
            } catch (...) {
                block->end = LineBlock::End::Crashed;
                block->error = std::current_exception();
            }
            const bool last = block->end != LineBlock::End::More;
            {
                std::lock_guard lock(m_mutex);
                m_full.push_back(std::move(block));
            }
            m_changed.notify_all();
            if (last)
                return;
        }
    }

    void fill(LineBlock& b)
    {
        b.lines.reserve(std::min<std::size_t>(m_blockLines, 1 << 16));
        while (b.lines.size() < m_blockLines && b.text.size() < kBlockText) {
            std::optional<std::string_view> line;
            try {
                line = m_reader.next();
            } catch (const LogReader::ReadFailure& e) {
                b.end = LineBlock::End::Failed;
                b.what = e.reason;
                return;
            }
            if (!line) {
                b.end = LineBlock::End::Eof;
                return;
            }
            if (!parse(*line, b)) {
                b.end = LineBlock::End::Eof;
                return;
            }
        }
    }

    // Logins, days and hosts get numbers here, where the time is free, so the import looks each text up only
    // when it first comes. Up to a bound: past it a text gets none and the import looks it up itself.
    struct Keys
    {
        Interner texts;
        std::string_view last;
        std::uint32_t lastKey = Interner::kNone;
    };
    // The text's number; where it has none or gets it now, the text goes into the block too.
    static std::uint32_t key(Keys& k, LineBlock& b, std::string_view text, std::uint32_t& at)
    {
        if (k.lastKey != Interner::kNone && text == k.last)
            return k.lastKey;
        std::uint32_t id = k.texts.find(text);
        if (id == Interner::kNone) {
            at = keep(b, text);
            if (k.texts.count() >= kMaxKeys || k.texts.bytes() + text.size() > kMaxKeyBytes)
                return Interner::kNone;
            id = k.texts.id(text);
        }
        k.last = k.texts.text(id);
        k.lastKey = id;
        return id;
    }

    static std::uint32_t keep(LineBlock& b, std::string_view text)
    {
        const auto at = static_cast<std::uint32_t>(b.text.size());
        b.text.insert(b.text.end(), text.begin(), text.end());
        return at;
    }

    // False for bad input: the block's last record is the bad line and what says what is wrong.
    bool parse(std::string_view line, LineBlock& b)
    {
        LineRecord& r = b.lines.emplace_back();
        r = LineRecord{};
        r.length = static_cast<std::uint32_t>(line.size());
        LogLine::split(line, m_fields);
        const auto& f = m_fields.f;
        const auto bad = [&](const QString& what, bool afterUser) {
            r.kind = LineKind::Bad;
            b.what = what;
            b.badAfterUser = afterUser;
            return false;
        };
        if (m_fields.count < 2)
            return bad(ImportTexts::kTooFewFields, false);
        const std::string_view kind1 = f[1].substr(0, 7);
        if (kind1 == "Service" || kind1 == "Configu") {
            r.kind = LineKind::Skipped;
            return true;
        }
        if (m_fields.count < 5)
            return bad(ImportTexts::kTooFewFields, false);
        const auto session = LogLine::toInt32(f[3]);
        if (!session)
            return bad(ImportTexts::kBadSession, false);
        r.session = *session;
        r.login.length = static_cast<std::uint32_t>(f[2].size());
        r.login.key = key(m_keys[0], b, f[2], r.login.at);
        const std::string_view day = f[0].substr(0, 8);
        r.dayLength = static_cast<std::uint8_t>(day.size());
        r.dayKey = key(m_keys[1], b, day, r.day);
        if (f[4] == "Traffic") {
            if (m_fields.count < 9)
                return bad(ImportTexts::kTooFewFields, true);
            const auto send = LogLine::toInt64(f[7]);
            const auto recv = LogLine::toInt64(f[8]);
            if (!send || !recv)
                return bad(ImportTexts::kBadBytes, true);
            r.kind = LineKind::Traffic;
            r.bytes.send = *send;
            r.bytes.recv = *recv;
        } else if (f[4] == "Requested:") {
            if (m_fields.count < 6)
                return bad(ImportTexts::kTooFewFields, true);
            r.kind = LineKind::Request;
            const std::string_view host = LogLine::host(f[5]);
            r.host.length = static_cast<std::uint32_t>(host.size());
            r.host.key = key(m_keys[2], b, host, r.host.at);
        } else {
            r.kind = LineKind::Other;
        }
        return true;
    }

    const std::size_t m_blockLines;
    LogReader m_reader;
    LogLine::Fields m_fields;
    Keys m_keys[3]; // logins, days, hosts
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<LineBlock>> m_full;
    std::vector<std::unique_ptr<LineBlock>> m_free;
    std::unique_ptr<LineBlock> m_current;
    bool m_stopping = false;
};

class FileImport
{
public:
    FileImport(Database& db, UserDirectory& users, const QString& path, const QString& table, const Progress& progress,
               const ImportOptions& options)
        : m_db(db), m_users(users), m_path(path), m_table(table), m_progress(progress), m_options(options),
          m_reader(options.blockLines)
    {
        if (table != QLatin1String("Traf") && table != QLatin1String("Tmp"))
            throw DbError(SQLITE_MISUSE, QStringLiteral("Неизвестная таблица %1").arg(table));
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
            m_dayTexts = Interner();
            m_hostTexts = Interner();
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
        std::vector<std::uint32_t> dayByKey;
        std::vector<std::uint32_t> hostByKey;
        startReading();
        ParsedLine p;
        std::int64_t checkAt = 4096;
        while (nextLine(p)) {
            if (p.kind != LineKind::Traffic && p.kind != LineKind::Request)
                continue;
            if (p.dayKey != Interner::kNone) {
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
                    : join.request(key, p.hostKey != Interner::kNone ? known(hostByKey, p.hostKey, hosts, p.host)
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
    static std::uint32_t known(std::vector<std::uint32_t>& byKey, std::uint32_t key, Interner& texts,
                               std::string_view text)
    {
        if (key < byKey.size() && byKey[key] != Interner::kNone)
            return byKey[key];
        if (key >= byKey.size())
            byKey.resize(key + 1, Interner::kNone);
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
                p.hostKey = Interner::kNone;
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
        if (key == Interner::kNone)
            return userId(b.view(r.login.at, r.login.length));
        if (key < m_userByKey.size())
            return m_userByKey[key];
        // Numbered in the order first met: a new number is the next one, and its text is in the block.
        const std::int32_t id = userId(b.view(r.login.at, r.login.length));
        m_userByKey.push_back(id);
        return id;
    }

    // A day's or host's text: kept here from where it is met first, so a later line needs only its number.
    static std::string_view textOf(Interner& texts, std::uint32_t key, const LineBlock& b, std::uint32_t at,
                                   std::uint32_t length)
    {
        if (key == Interner::kNone)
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
    Interner m_dayTexts;
    Interner m_hostTexts;
    std::string_view m_lastLogin;
    std::int32_t m_lastUserId = 0;
    bool m_haveLogin = false;
};

} // namespace

ImportStats ImportLogFile(Database& db, UserDirectory& users, const QString& path, const QString& table,
                          const Progress& progress, const ImportOptions& options)
{
    if (const LogFormat::Kind kind = LogFormat::detect(path); kind != LogFormat::Kind::WinGate)
        return importOtherLog(kind, db, users, path, table, progress, options);
    FileImport import(db, users, path, table, progress, options);
    return import.run();
}
