/*
 * Turns a Squid or W3C log into summed traffic rows in two phases on the calling thread. In the
 * first, a parser chosen by kind yields a record per request, and each record is added to an
 * in-memory total for its user, site and day, with small per-file numbers standing in for the
 * texts. In the second, the file's users are resolved to database ids and the totals are sorted
 * and appended to the table. Reading must be complete before writing starts, since the rows come
 * entirely from the totals it leaves behind. The same reading loop also serves callers that want
 * the records without a database.
 */
#include "import/OtherLogImport.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/UserDirectory.h"
#include "common/FlatMap.h"
#include "import/SquidLog.h"
#include "import/TrafficAppend.h"
#include "import/FileUsers.h"
#include "import/W3cLog.h"
#include "common/Progress.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

using LogFormat::LineResult;
using LogFormat::Record;

namespace {

// Gzip content that is no log of the two: bad input at its first non-empty line.
struct UnknownContent
{
    LineResult parse(std::string_view line, Record&, QString& what)
    {
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            return LineResult::Skip;
        what = LogFormat::Texts::kCompressedUnknown;
        return LineResult::Bad;
    }
};

// Reads every line through the parser; tick(lines, lineBytes) follows every line.
template <typename Parser, typename Sink, typename Tick>
ReadFigures readLines(LogFormat::LineSource& source, const QString& path, Parser& parser, Sink&& sink, Tick&& tick)
{
    ReadFigures figures;
    Record r;
    QString what;
    for (;;) {
        std::optional<std::string_view> line;
        try {
            line = source.next();
        } catch (const LogFormat::LineSource::Failure& e) {
            throw ImportError(path, figures.lines + 1, ImportTexts::readFailure(e.reason));
        }
        if (!line)
            break;
        // Counted before parsing, so skipped lines count too and a bad line is reported under its
        // own number.
        ++figures.lines;
        switch (parser.parse(*line, r, what)) {
        case LineResult::Record:
            figures.sent += r.sent;
            figures.received += r.received;
            sink(r);
            break;
        case LineResult::Skip:
            break;
        case LineResult::Bad:
            throw ImportError(path, figures.lines, what);
        }
        tick(figures.lines, line->size());
    }
    // Asked for after the input has ended, when the source has gone through all its content.
    figures.wholeBytes = source.wholeBytes();
    return figures;
}

// The switch runs once per file, and each parser gets its own instance of the loop, so no line
// pays for a virtual call. A kind other than the two falls to UnknownContent.
template <typename Sink, typename Tick>
ReadFigures readKind(LogFormat::Kind kind, LogFormat::LineSource& source, const QString& path, Sink&& sink, Tick&& tick)
{
    switch (kind) {
    case LogFormat::Kind::Squid: {
        SquidLog parser;
        return readLines(source, path, parser, sink, tick);
    }
    case LogFormat::Kind::W3c: {
        W3cLog parser;
        return readLines(source, path, parser, sink, tick);
    }
    default: {
        UnknownContent parser;
        return readLines(source, path, parser, sink, tick);
    }
    }
}

void openSource(LogFormat::LineSource& source, const QString& path)
{
    if (!source.open(path))
        throw ImportError(path, 1, ImportTexts::readFailure(source.errorString()));
}

// Texts met in a file, each kept once and known by a small number.
class TextIds
{
public:
    // Stands for "not found" and, in the importer, for "nothing remembered yet", so it must not be
    // given to a text as its number.
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t find(std::string_view text) const
    {
        const auto it = m_ids.find(text);
        return it != m_ids.end() ? it->second : kNone;
    }
    // The text's number; a new text gets the given one.
    void add(std::string_view text, std::uint32_t id)
    {
        // The map's keys are views into these blocks, so a block is not resized once made; growing
        // m_blocks moves the pointers, not the characters. With 65530 bytes used, a 10-byte text
        // starts a new block and the last 6 bytes stay unused. A text above 65536 bytes gets a
        // block of its own size, and the next text starts another.
        if (m_blocks.empty() || m_used + text.size() > kBlock) {
            m_blocks.push_back(std::make_unique<char[]>(std::max(kBlock, text.size())));
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        // An existing entry would keep its old number, so callers call find first and add what is
        // missing.
        m_ids.emplace(std::string_view(at, text.size()), id);
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    std::unordered_map<std::string_view, std::uint32_t> m_ids;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;
};

// All three are the file's own numbers, not database ids; writeRows turns them back into an id and
// texts.
struct GroupKey
{
    std::int32_t user;
    std::uint32_t site;
    std::uint32_t day;
    bool operator==(const GroupKey& o) const { return user == o.user && site == o.site && day == o.day; }
};

struct GroupHash
{
    // Cannot equal a real key, because a real site number is an index into m_siteTexts.
    static GroupKey empty() { return {0, TextIds::kNone, 0}; }
    std::size_t operator()(const GroupKey& k) const
    {
        // The shifted fields may overlap, for example once a site number reaches 2^24. That costs
        // collisions at most, as equality compares the full fields. The user goes through uint32
        // so that a sign would not spread over the upper bits.
        return static_cast<std::size_t>(
            mixHash((std::uint64_t(std::uint32_t(k.user)) << 40) ^ (std::uint64_t(k.day) << 24) ^ k.site));
    }
};

struct Sums
{
    std::int64_t sent = 0;
    std::int64_t received = 0;
};

// Carries one file from read to write. The progress object is held by reference and used in both
// phases, so it must outlive this object; path and options are copies.
class OtherImport : public PreparedLog
{
public:
    OtherImport(const QString& path, TargetTable table, const Progress& progress, const ImportOptions& options)
        : m_path(path), m_table(tableName(table)), m_progress(progress), m_options(options)
    {
    }

    void read(LogFormat::Kind kind, const std::vector<std::int64_t>& marks)
    {
        m_start = m_progress.now();
        openSource(m_source, m_path);
        // The marks go in after opening and before the first line, so the digest knows the lengths
        // before content passes through it.
        m_source.digest().setMarks(marks);
        const ReadFigures figures = readKind(
            kind, m_source, m_path, [this](const Record& r) { add(r); },
            [this](std::int64_t, std::size_t bytes) { tick(bytes); });
        m_stats.lines = figures.lines;
        m_stats.wholeBytes = figures.wholeBytes;
        m_stats.sentBytes = figures.sent;
        m_stats.receivedBytes = figures.received;
        m_stats.readSeconds = m_progress.now() - m_start;
        // Taken after the last line, when the digest covers all that was read.
        m_facts = FileFacts::of(m_path, m_source.fileSize(), m_source.digest());
    }

    // Needs a finished read(): the returned figures combine those of the reading with the row
    // figures set here.
    ImportStats write(Database& db, UserDirectory& users, std::int64_t importId) override
    {
        const double aggregateStart = m_progress.now();
        m_progress.status(ImportTexts::kAggregating);
        // Users are made here, in the order the file names them first, inside the caller's transaction.
        m_fileUsers.resolve(users);
        writeRows(db, m_fileUsers.ids(), importId);
        m_stats.aggregateSeconds = m_progress.now() - aggregateStart;
        return m_stats;
    }

private:
    // Two requests with the same login, site and day that sent 100 and 50 bytes end as one group
    // with 150.
    void add(const Record& r)
    {
        const GroupKey key{userId(r.login), siteId(r.site), dayId(r.day)};
        bool inserted = false;
        Sums& s = m_groups.findOrInsert(key, inserted);
        s.sent += r.sent;
        s.received += r.received;
    }

    // The file's own number of a login: one per distinct upper-cased name, as the users' ids would be; the users
    // are looked up (or made) only in the transaction.
    std::int32_t userId(std::string_view login)
    {
        // Log lines often repeat the login before them, and this skips the hash lookup for them.
        // The kNone test keeps an empty login on the first line from matching the initially empty
        // m_lastLogin.
        if (m_lastUser != TextIds::kNone && login == m_lastLogin)
            return m_userIds[m_lastUser];
        std::uint32_t index = m_logins.find(login);
        if (index == TextIds::kNone) {
            // The index is the size before the push, which keeps m_logins and m_userIds in step.
            // "ivan" and "IVAN" get indexes 0 and 1, but both entries hold the same user number,
            // so their traffic is summed together.
            index = static_cast<std::uint32_t>(m_userIds.size());
            m_userIds.push_back(m_fileUsers.number(LogFormat::decodeLogin(login).toUpper()));
            m_logins.add(login, index);
        }
        m_lastLogin.assign(login);
        m_lastUser = index;
        return m_userIds[index];
    }

    // Sites are grouped by their stored text, as the grouped statement compares them; the raw bytes of a
    // line lead to it through a number of their own.
    std::uint32_t siteId(std::string_view raw)
    {
        if (m_lastSite != TextIds::kNone && raw == m_lastRawSite)
            return m_lastSite;
        // Raw bytes seen before skip the conversion. New ones are converted and looked up by
        // stored text, so two raw forms giving one text share a number and end in one row.
        std::uint32_t id = m_rawSites.find(raw);
        if (id == TextIds::kNone) {
            std::string text;
            LogFormat::appendText(raw, text);
            id = m_siteIds.find(text);
            if (id == TextIds::kNone) {
                id = static_cast<std::uint32_t>(m_siteTexts.size());
                // Must come before the move below, which takes the text away.
                m_siteIds.add(text, id);
                m_siteTexts.push_back(std::move(text));
            }
            m_rawSites.add(raw, id);
        }
        m_lastRawSite.assign(raw);
        m_lastSite = id;
        return id;
    }

    // Days are grouped by their text: two day numbers with the same text would share one id. The
    // text is built once per distinct day number.
    std::uint32_t dayId(std::int64_t day)
    {
        // The initial m_lastDayNumber of 0 could equal a real day, so m_lastDay tells whether a
        // day is remembered.
        if (m_lastDay != TextIds::kNone && day == m_lastDayNumber)
            return m_lastDay;
        auto it = m_dayNumbers.find(day);
        if (it == m_dayNumbers.end()) {
            const std::string text = LogFormat::dayText(day);
            std::uint32_t id = m_dayIds.find(text);
            if (id == TextIds::kNone) {
                id = static_cast<std::uint32_t>(m_dayTexts.size());
                m_dayIds.add(text, id);
                m_dayTexts.push_back(text);
            }
            it = m_dayNumbers.emplace(day, id).first;
        }
        m_lastDayNumber = day;
        m_lastDay = it->second;
        return m_lastDay;
    }

    void tick(std::size_t lineBytes)
    {
        // Added before the early return, so the bytes of all lines count although progress is
        // shown on every 101st line.
        m_chars += static_cast<std::int64_t>(lineBytes);
        if (++m_counter <= 100)
            return;
        m_progress.events();
        m_counter = 0;
        // A compressed file's progress is that of the file itself: its content is longer.
        const std::int64_t done = m_source.compressed() ? m_source.fileRead() : m_chars;
        showReadProgress(m_progress, m_options, m_path, done, m_source.fileSize(), m_progress.now() - m_start);
    }

    // One row per user, site and day, in the order of the report index (user, day text).
    void writeRows(Database& db, const std::vector<std::int32_t>& ids, std::int64_t importId)
    {
        // Days are ranked by text once, so the row sort compares integers. For texts c, a, b with
        // ids 0, 1, 2, byText becomes {1, 2, 0} (rank to id) and dayRank {2, 0, 1} (id to rank).
        std::vector<std::uint32_t> byText(m_dayTexts.size());
        std::iota(byText.begin(), byText.end(), 0u);
        std::sort(byText.begin(), byText.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return m_dayTexts[a] < m_dayTexts[b]; });
        std::vector<std::uint32_t> dayRank(m_dayTexts.size());
        for (std::uint32_t rank = 0; rank < byText.size(); ++rank)
            dayRank[byText[rank]] = rank;
        struct Row
        {
            std::int32_t user;
            std::uint32_t dayRank;
            std::uint32_t site;
            // Points into m_groups, which must stay unchanged while the rows are in use.
            const Sums* sums;
        };
        std::vector<Row> rows;
        rows.reserve(m_groups.size());
        m_groups.forEach([&](const GroupKey& k, const Sums& s) {
            rows.push_back({ids[static_cast<std::size_t>(k.user)], dayRank[k.day], k.site, &s});
        });
        // The site number settles ties, so the order does not depend on the hash table's layout;
        // sites of one user and day follow their first appearance in the file.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (a.user != b.user)
                return a.user < b.user;
            if (a.dayRank != b.dayRank)
                return a.dayRank < b.dayRank;
            return a.site < b.site;
        });
        TrafficAppend append(db, m_table, importId);
        // Unsigned, so a total too large wraps around instead of being undefined behaviour.
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        int counter = 0;
        for (const Row& row : rows) {
            append.add(row.user, m_siteTexts[row.site], row.sums->sent, row.sums->received,
                       m_dayTexts[byText[row.dayRank]]);
            sent += static_cast<std::uint64_t>(row.sums->sent);
            received += static_cast<std::uint64_t>(row.sums->received);
            // Lets events through at the 52nd row and then every 51 rows.
            if (counter > 50) {
                m_progress.events();
                counter = 0;
            }
            ++counter;
        }
        // Comes before the row figures are set, so they stay unset if writing the remaining rows
        // throws.
        append.flush();
        m_stats.rowsAdded = static_cast<std::int64_t>(rows.size());
        m_stats.rowsSent = static_cast<std::int64_t>(sent);
        m_stats.rowsReceived = static_cast<std::int64_t>(received);
    }

    const QString m_path;
    const QString m_table;
    const Progress& m_progress;
    const ImportOptions m_options;
    LogFormat::LineSource m_source;
    double m_start = 0;
    std::int64_t m_chars = 0;
    int m_counter = 0;

    // Raw login bytes to the file's number of the login, so a login is decoded and upper-cased once per file.
    TextIds m_logins;
    // Indexed by the numbers in m_logins; holds the numbers from m_fileUsers, which repeat for
    // logins differing in case alone.
    std::vector<std::int32_t> m_userIds;
    FileUsers m_fileUsers;
    std::string m_lastLogin;
    std::uint32_t m_lastUser = TextIds::kNone;

    TextIds m_rawSites;
    TextIds m_siteIds;
    std::vector<std::string> m_siteTexts;
    std::string m_lastRawSite;
    std::uint32_t m_lastSite = TextIds::kNone;

    std::unordered_map<std::int64_t, std::uint32_t> m_dayNumbers;
    TextIds m_dayIds;
    std::vector<std::string> m_dayTexts;
    std::int64_t m_lastDayNumber = 0;
    std::uint32_t m_lastDay = TextIds::kNone;

    FlatMap<GroupKey, Sums, GroupHash> m_groups{1 << 12};
};

} // namespace

// The whole file is read here, so bad input throws before the caller gets an object to write.
std::unique_ptr<PreparedLog> prepareOtherLog(LogFormat::Kind kind, const QString& path, TargetTable table,
                                             const Progress& progress, const ImportOptions& options,
                                             const std::vector<std::int64_t>& marks)
{
    auto import = std::make_unique<OtherImport>(path, table, progress, options);
    import->read(kind, marks);
    return import;
}

// The callback gets the same Record object for each line, so it must copy what it wants to keep.
// An empty function would throw at the first record.
ReadFigures readOtherLog(LogFormat::Kind kind, const QString& path,
                         const std::function<void(const LogFormat::Record&)>& record)
{
    LogFormat::LineSource source;
    openSource(source, path);
    return readKind(kind, source, path, record, [](std::int64_t, std::size_t) {});
}
