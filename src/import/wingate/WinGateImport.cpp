#include "import/wingate/WinGateImport.h"

#include "common/CheckedSum.h"
#include "common/FlatMap.h"
#include "common/Progress.h"
#include "common/TextNumbers.h"
#include "data/BulkAppend.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/WriteTables.h"
#include "data/UserDirectory.h"
#include "import/Cp1251.h"
#include "import/FileUsers.h"
#include "import/ParallelFeed.h"
#include "import/TrafficAppend.h"
#include "import/formats/LogFormat.h"
#include "import/wingate/LineFeed.h"
#include "import/wingate/WinGateBlock.h"
#include "import/wingate/LineRecords.h"
#include "import/wingate/SessionJoin.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Staged rows whose texts are held at once: they go to the database together, and their texts then go.
constexpr std::size_t kStagedRowsHeld = std::size_t(BulkAppend::kRowsPerStatement) * 256;

class WinGateImport : public PreparedLog
{
public:
    WinGateImport(const QString& path, TargetTable table, const QString& workFolder, const Progress& progress,
                  const ImportOptions& options)
        : m_path(path), m_table(tableName(table)), m_workFolder(workFolder), m_progress(progress), m_options(options),
          m_reader(options.blockLines, options.badLines == BadLinePolicy::Skip), m_bad(path, m_options)
    {
    }

    void read(const std::vector<std::int64_t>& marks)
    {
        const bool pairing = !m_options.staged;
        const int parts = pairing ? ParallelFeed::partsFor(m_options.threads) : 0;
        ParallelFeed feed(
            ParallelFeed::parsersFor(m_options.threads), parts, m_options.blockBytes,
            [this, parts](FeedBlock& b) { parseWinGateBlock(b, parts, m_options); },
            [this](int part, const FeedBlock& b) { pairPart(part, b); },
            [this](int part) {
                if (!m_gaveUp.load(std::memory_order_relaxed) && !m_joins[std::size_t(part)]->finish())
                    m_gaveUp = true;
                noteBytes(part);
            });
        if (!feed.open(m_path))
            throw ImportError(m_path, 1, ImportTexts::readFailure(feed.errorString()));
        m_size = feed.size();
        feed.digest().setMarks(marks);
        feed.takeUnendedLine(m_options.complete);
        if (pairing) {
            // About a byte per two sessions: a false hit costs only a look into the spill file at the end.
            const std::size_t filterBytes = std::clamp<std::size_t>(static_cast<std::size_t>(m_size / 64),
                                                                    std::size_t(64) << 10, std::size_t(16) << 20);
            // Each part holds about its share of the sessions of the file's stretch that one join would hold.
            const auto n = static_cast<std::size_t>(parts);
            for (std::size_t p = 0; p < n; ++p)
                m_joins.push_back(std::make_unique<SessionJoin>(std::max<std::size_t>(1, m_options.generation / n),
                                                                std::max<std::size_t>(4096, filterBytes / n),
                                                                m_workFolder));
            m_partBytes = std::make_unique<std::atomic<std::size_t>[]>(n);
            m_partMarked = std::make_unique<std::atomic<std::size_t>[]>(n);
            for (std::size_t p = 0; p < n; ++p) {
                m_partBytes[p] = 0;
                m_partMarked[p] = 0;
            }
        }
        feed.start();
        startReading();
        for (;;) {
            FeedBlock& b = feed.next();
            if (b.end == FeedBlock::End::Crashed)
                std::rethrow_exception(b.error);
            WinGateBlock& x = wingateOf(b);
            number(x, pairing && !m_gaveUp);
            b.firstLine = m_lineNo;
            feed.publish(b);
            // Past the most bad lines a file may have, the file fails at that line, unless an earlier line failed.
            std::optional<ImportError> tooMany;
            try {
                for (const BlockBadLine& l : x.bad)
                    m_bad.add(m_lineNo + l.line, l.length, l.head, l.what);
            } catch (const ImportError& e) {
                tooMany = e;
            }
            std::int64_t sent = m_logSent;
            std::int64_t received = m_logReceived;
            if ((!x.sent.addTo(sent) || !x.received.addTo(received)) && pairing)
                sumTooBig(feed, b);
            m_logSent = sent;
            m_logReceived = received;
            for (const std::uint32_t length : b.lengths) {
                ++m_lineNo;
                m_chars += static_cast<std::int64_t>(length);
                if (++m_counter > 100) {
                    m_stats.lines = m_lineNo;
                    m_progress.events();
                    m_counter = 0;
                    showProgress();
                }
            }
            m_stats.lines = m_lineNo;
            if (pairing && !m_gaveUp && overBudget(parts))
                m_gaveUp = true;
            const FeedBlock::End end = b.end;
            const QString what = b.what;
            feed.release(b);
            if (tooMany) {
                feed.settle();
                m_lineNo = tooMany->line();
                m_stats.lines = m_lineNo;
                throw *tooMany;
            }
            if (end == FeedBlock::End::Bad) {
                // A pairing failure of an earlier line comes first.
                feed.settle();
                ++m_lineNo;
                m_stats.lines = m_lineNo;
                fail(what);
            }
            if (end == FeedBlock::End::Failed) {
                feed.settle();
                throw ImportError(m_path, m_lineNo + 1, ImportTexts::readFailure(what));
            }
            if (end == FeedBlock::End::Eof)
                break;
        }
        feed.finish();
        m_inMemory = pairing && !m_gaveUp && !overBudget(parts);
        if (!m_inMemory) {
            // The pairing gave up (or is not wanted): the staging table takes the file in its transaction.
            m_joins.clear();
            m_hosts = TextNumbers();
            m_days = TextNumbers();
        }
        for (const auto& join : m_joins)
            join->dropSessions();
        ParallelFeed::giveBackFreedMemory();
        m_stats.readSeconds = m_progress.now() - m_start;
        const ContentDigest& d = feed.digest();
        m_facts = FileFacts::of(m_path, m_size, d);
        m_stats.wholeBytes = d.size();
        m_stats.unendedBytes = feed.unendedBytes();
        m_bad.into(m_stats);
        m_stats.sentBytes = m_logSent;
        m_stats.receivedBytes = m_logReceived;
    }

    ImportStats write(Database& db, UserDirectory& users, std::int64_t importId) override
    {
        m_db = &db;
        m_users = &users;
        m_importId = importId;
        // Users are made here, in the order the file names them first, inside the caller's transaction.
        m_fileUsers.resolve(users);
        if (m_inMemory) {
            writeMemory();
        } else {
            staged();
            if (m_reader.digest().digest() != m_facts.digest || m_reader.digest().size() != m_facts.contentSize)
                throw ImportError(m_path, m_lineNo, ImportTexts::kChanged);
        }
        return m_stats;
    }

private:
    // The file's numbers of a block's texts, in file order: logins as first met, and, while the memory way
    // goes on, days and hosts.
    void number(WinGateBlock& b, bool pairing)
    {
        b.loginIds.resize(b.logins.size());
        for (std::size_t i = 0; i < b.logins.size(); ++i)
            b.loginIds[i] = userId(b.logins[i]);
        if (!pairing)
            return;
        b.dayIds.resize(b.days.size());
        for (std::size_t i = 0; i < b.days.size(); ++i)
            b.dayIds[i] = m_days.id(b.days[i]);
        b.hostIds.resize(b.hosts.size());
        for (std::size_t i = 0; i < b.hosts.size(); ++i)
            b.hostIds[i] = m_hosts.id(b.hosts[i]);
    }

    // The file's sums pass 64 bits in this block: the line that takes them past is found among its traffic lines,
    // and the file fails there, unless the pairing failed at an earlier line. (Read without pairing, the staging
    // table's reading finds the line.)
    [[noreturn]] void sumTooBig(ParallelFeed& feed, const FeedBlock& b)
    {
        std::vector<const PairLine*> traffic;
        for (const auto& part : wingateOf(b).parts)
            for (const PairLine& l : part)
                if (l.host == TextNumbers::kNone)
                    traffic.push_back(&l);
        std::sort(traffic.begin(), traffic.end(),
                  [](const PairLine* x, const PairLine* y) { return x->line < y->line; });
        std::int64_t line = b.firstLine + static_cast<std::int64_t>(b.lengths.size());
        for (const PairLine* l : traffic)
            if (!CheckedSum::addPair(m_logSent, m_logReceived, l->send, l->recv)) {
                line = b.firstLine + l->line;
                break;
            }
        try {
            feed.settle();
        } catch (const ImportError& e) {
            if (e.line() <= line)
                throw;
        }
        throw ImportError(m_path, line, ImportTexts::kSumTooBig, ImportError::Cause::Database);
    }

    // One part of a block, on the part's own thread.
    void pairPart(int part, const FeedBlock& b)
    {
        if (m_gaveUp.load(std::memory_order_relaxed))
            return;
        SessionJoin& join = *m_joins[std::size_t(part)];
        const WinGateBlock& x = wingateOf(b);
        for (const PairLine& l : x.parts[std::size_t(part)]) {
            const SessionJoin::Key key{l.session, x.loginIds[l.login], x.dayIds[l.day]};
            bool ok = false;
            try {
                ok = l.host == TextNumbers::kNone ? join.traffic(key, l.send, l.recv)
                                                  : join.request(key, x.hostIds[l.host]);
            } catch (const DbError& e) {
                // Only the pairing throws here: this line's bytes took a session's sum past 64 bits.
                throw ImportError(m_path, b.firstLine + l.line, failureReason(e), ImportError::Cause::Database);
            }
            if (!ok) {
                m_gaveUp = true;
                return;
            }
        }
        noteBytes(part);
    }

    void noteBytes(int part)
    {
        const SessionJoin& join = *m_joins[std::size_t(part)];
        m_partBytes[std::size_t(part)] = join.bytesBesideMarked();
        m_partMarked[std::size_t(part)] = join.marked();
    }

    bool overBudget(int parts) const
    {
        std::size_t bytes = m_hosts.bytes() + m_days.bytes();
        std::size_t marked = 0;
        for (int p = 0; p < parts; ++p) {
            bytes += m_partBytes[std::size_t(p)].load(std::memory_order_relaxed);
            marked += m_partMarked[std::size_t(p)].load(std::memory_order_relaxed);
        }
        return bytes + SessionJoin::markedBytes(marked) > m_options.memoryBudget;
    }

    void writeMemory()
    {
        const double aggregateStart = m_progress.now();
        m_progress.status(ImportTexts::kAggregating);
        std::vector<std::string> dayTexts(m_days.count());
        for (std::uint32_t id = 0; id < m_days.count(); ++id)
            Cp1251::appendUtf8(m_days.text(id), dayTexts[id]);
        const DayRanks days = rankDays(dayTexts);
        std::vector<IndexRow<SessionJoin::Sums>> rows;
        std::size_t sites = 0;
        for (const auto& join : m_joins)
            sites += join->siteCount();
        rows.reserve(sites);
        for (const auto& join : m_joins)
            join->forEachSite([&](const SessionJoin::SiteKey& key, const SessionJoin::Sums& sums) {
                rows.push_back(
                    {m_fileUsers.ids()[static_cast<std::size_t>(key.user)], days.rankOf[key.day], key.url, &sums});
            });
        sortInIndexOrder(rows);
        std::vector<std::string> hostTexts(m_hosts.count());
        for (std::uint32_t id = 0; id < m_hosts.count(); ++id)
            Cp1251::appendUtf8(LogFormat::visibleText(m_hosts.text(id)), hostTexts[id]);
        TrafficAppend append(*m_db, m_table, m_importId);
        int counter = 0;
        for (const auto& row : rows) {
            append.add(row.user, hostTexts[row.site], row.sums->send, row.sums->recv,
                       dayTexts[days.byRank[row.dayRank]]);
            added(row.sums->send, row.sums->recv);
            afterRow(counter);
        }
        append.flush();
        m_stats.aggregateSeconds = m_progress.now() - aggregateStart;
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

    // The way the stored queries define it: every row in Tm, then the grouped statement over SAS and SAT. The
    // file is read once more for it, inside the transaction.
    void staged()
    {
        m_block = nullptr;
        m_userByKey.clear();
        m_dayTexts = TextNumbers();
        m_hostTexts = TextNumbers();
        if (!m_reader.open(m_path))
            throw ImportError(m_path, 1, ImportTexts::readFailure(m_reader.errorString()));
        // The lines the first reading took, and no line written since.
        m_reader.setLimit(m_facts.contentSize);
        const ImportStats before = m_stats;
        m_stats = ImportStats{};
        m_stats.staged = true;
        m_stats.wholeBytes = before.wholeBytes;
        m_stats.unendedBytes = before.unendedBytes;
        m_stats.badLines = before.badLines;
        m_stats.badBytes = before.badBytes;
        m_stats.badSample = before.badSample;
        m_stats.sentBytes = before.sentBytes;
        m_stats.receivedBytes = before.receivedBytes;
        m_reader.start();
        startReading();
        Database& db = *m_db;
        // Tm is one table for imports into either traffic table. The users' lock with it, since a login
        // first met below is made under that one, and locks are taken in their order.
        db.lockForWrite(WriteTables::Directory | WriteTables::Staging);
        // Many rows to a statement (on a server, COPY): one statement, on a server one round trip, per line
        // would take minutes for a big log. The texts stay until the rows that name them are written.
        BulkAppend stage(db, QStringLiteral("Tm"),
                         {QStringLiteral("session_id"), QStringLiteral("send"), QStringLiteral("recv"),
                          QStringLiteral("data_type"), QStringLiteral("url"), QStringLiteral("user_id"),
                          QStringLiteral("dt")});
        std::deque<std::string> texts;
        std::size_t waiting = 0;
        ParsedLine p;
        while (nextLine(p)) {
            if (p.kind != LineKind::Traffic && p.kind != LineKind::Request)
                continue;
            const bool traffic = p.kind == LineKind::Traffic;
            std::string& url = texts.emplace_back();
            Cp1251::appendUtf8(LogFormat::visibleText(p.host), url);
            std::string& day = texts.emplace_back();
            Cp1251::appendUtf8(p.day, day);
            stage.add(static_cast<std::int64_t>(p.session))
                .add(traffic ? p.send : 0)
                .add(traffic ? p.recv : 0)
                .add(traffic ? std::string_view("Traffic") : std::string_view("Requested:"))
                .add(std::string_view(url))
                .add(static_cast<std::int64_t>(realUserId(p.userId)))
                .add(std::string_view(day));
            stage.endRow();
            if (++waiting == kStagedRowsHeld) {
                stage.flush();
                texts.clear();
                waiting = 0;
            }
        }
        stage.flush();
        texts.clear();
        m_reader.finish();
        const double aggregateStart = m_progress.now();
        m_stats.readSeconds = before.readSeconds + aggregateStart - m_start;
        m_progress.status(ImportTexts::kAggregating);
        // Summed and written by the database in one statement, which gives back each row's sums for the
        // file's figures: no row travels to the program and back.
        Statement rs = db.prepare(
            QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt, import_id) SELECT SAS.user_id, SAS.url, "
                           "SUM(SAT.send), SUM(SAT.recv), SAT.dt, CAST(?1 AS BIGINT) From SAT, SAS Where "
                           "SAT.session_id = SAS.session_id And SAS.dt = SAT.dt And SAS.user_id = SAT.user_id "
                           "GROUP BY SAS.url, SAS.user_id, SAT.dt RETURNING send, recv")
                .arg(m_table));
        if (m_importId > 0)
            rs.bind(1, m_importId);
        else
            rs.bindNull(1);
        int counter = 0;
        while (rs.step()) {
            added(rs.int64(0), rs.int64(1));
            afterRow(counter);
        }
        db.endStaging();
        m_stats.aggregateSeconds = m_progress.now() - aggregateStart;
    }

    void added(std::int64_t sent, std::int64_t received)
    {
        ++m_stats.rowsAdded;
        if (!CheckedSum::addPair(m_stats.rowsSent, m_stats.rowsReceived, sent, received))
            throw ImportError(m_path, 0, ImportTexts::kSumTooBig, ImportError::Cause::Database);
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
        m_logSent = 0;
        m_logReceived = 0;
        m_stats.rowsSent = 0;
        m_stats.rowsReceived = 0;
    }

    // The next line of the file, checked and its user numbered; false at the end of the file.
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
                if (!CheckedSum::addPair(m_logSent, m_logReceived, p.send, p.recv))
                    throw ImportError(m_path, m_lineNo, ImportTexts::kSumTooBig, ImportError::Cause::Database);
            }
        }
        if (++m_counter > 100) {
            m_progress.events();
            m_counter = 0;
            showProgress();
        }
        return true;
    }

    // The file's own number of the line's user (see userId).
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

    // The file's own number of a login: one per distinct upper-cased name, so they pair as the users' ids do,
    // and the users themselves are looked up (or made) only in the transaction.
    std::int32_t userId(std::string_view login)
    {
        if (m_haveLogin && login == m_lastLogin)
            return m_lastUserId;
        std::string key(login);
        auto it = m_loginIds.find(key);
        if (it == m_loginIds.end())
            it = m_loginIds.emplace(key, m_fileUsers.number(Cp1251::decode(LogFormat::visibleText(login)).toUpper()))
                     .first;
        m_lastLogin = it->first;
        m_lastUserId = it->second;
        m_haveLogin = true;
        return m_lastUserId;
    }

    // A login first met in the staged reading (the file changed meanwhile) gets its user here.
    std::int32_t realUserId(std::int32_t local) { return m_fileUsers.id(*m_users, local); }

    [[noreturn]] void fail(const QString& what) { throw ImportError(m_path, m_lineNo, what); }

    void showProgress()
    {
        showReadProgress(m_progress, m_options, m_path, m_chars, m_size, m_progress.now() - m_start);
    }

    Database* m_db = nullptr;
    UserDirectory* m_users = nullptr;
    const QString m_path;
    const QString m_table;
    const QString m_workFolder;
    const Progress& m_progress;
    const ImportOptions m_options;
    LineFeed m_reader;
    BadLineCount m_bad;
    const LineBlock* m_block = nullptr;
    std::size_t m_at = 0;
    double m_start = 0;
    std::int64_t m_lineNo = 0;
    std::int64_t m_chars = 0;
    int m_counter = 0;
    std::int64_t m_importId = 0;
    bool m_inMemory = false;
    // The file's sums of its traffic lines.
    std::int64_t m_logSent = 0;
    std::int64_t m_logReceived = 0;
    // The pairing's result between reading and writing.
    std::vector<std::unique_ptr<SessionJoin>> m_joins;
    // Each part's memory and marked sessions, as it last told them.
    std::unique_ptr<std::atomic<std::size_t>[]> m_partBytes;
    std::unique_ptr<std::atomic<std::size_t>[]> m_partMarked;
    // Set by a part whose pairing cannot go on, or when the pairing outgrows its budget.
    std::atomic<bool> m_gaveUp = false;
    // The file's length when it was opened for reading.
    std::int64_t m_size = 0;
    TextNumbers m_hosts;
    TextNumbers m_days;
    // Raw login bytes to the file's number of the login, so a login is decoded and upper-cased once per file.
    std::unordered_map<std::string, std::int32_t> m_loginIds;
    FileUsers m_fileUsers;
    // The reading thread's login numbers to the file's.
    std::vector<std::int32_t> m_userByKey;
    // The reading thread's day and host numbers to their texts.
    TextNumbers m_dayTexts;
    TextNumbers m_hostTexts;
    std::string_view m_lastLogin;
    std::int32_t m_lastUserId = 0;
    bool m_haveLogin = false;
};

} // namespace

std::unique_ptr<PreparedLog> prepareWinGateLog(const LogFormatRow&, const QString& path, TargetTable table,
                                               const QString& workFolder, const Progress& progress,
                                               const ImportOptions& options, const std::vector<std::int64_t>& marks)
{
    auto import = std::make_unique<WinGateImport>(path, table, workFolder, progress, options);
    import->read(marks);
    return import;
}
