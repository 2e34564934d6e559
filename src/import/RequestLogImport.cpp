#include "import/RequestLogImport.h"

#include "common/CheckedSum.h"
#include "common/DayText.h"
#include "common/FlatMap.h"
#include "common/Progress.h"
#include "data/Database.h"
#include "data/UserDirectory.h"
#include "import/BlockTexts.h"
#include "import/FileUsers.h"
#include "import/ParallelFeed.h"
#include "import/RequestGroups.h"
#include "import/RequestStaging.h"
#include "import/TrafficAppend.h"
#include "import/formats/LineSource.h"
#include "import/formats/LogFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

using RequestGroups::GroupHash;
using RequestGroups::GroupKey;
using RequestGroups::Sums;
using RequestGroups::TextIds;

// The bytes of lines left out are only counted: past 64 bits the count stays at its largest.
std::int64_t addSaturating(std::int64_t sum, std::int64_t value)
{
    return CheckedSum::add(sum, value) ? sum : std::numeric_limits<std::int64_t>::max();
}

// The line's result, with a record dated outside the days a stored day text can name made bad input.
LineResult parseLine(LogParser& parser, std::string_view line, LogRecord& r, QString& what)
{
    const LineResult result = parser.parse(line, r, what);
    if ((result == LineResult::Record || result == LineResult::Denied) && !DayText::inWindow(r.day)) {
        what = ImportTexts::kDayOutOfWindow;
        return LineResult::Bad;
    }
    return result;
}

// Reads every line through the parser; a bad line is passed over where the options skip such lines (the first
// reading counted them).
ReadFigures readLines(LogFormat::LineSource& source, const QString& path, LogParser& parser,
                      const std::function<void(const LogRecord&)>& sink, bool skipBad)
{
    ReadFigures figures;
    LogRecord r;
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
        ++figures.lines;
        switch (parseLine(parser, *line, r, what)) {
        case LineResult::Record:
            if (!CheckedSum::addPair(figures.sent, figures.received, r.sent, r.received))
                throw ImportError(path, figures.lines, ImportTexts::kSumTooBig, ImportError::Cause::Database);
            sink(r);
            break;
        case LineResult::Skip:
        case LineResult::LeftOut:
        case LineResult::Denied:
            break;
        case LineResult::Bad:
            if (skipBad)
                break;
            throw ImportError(path, figures.lines, what);
        case LineResult::Refused:
            throw ImportError(path, figures.lines, what);
        }
    }
    figures.wholeBytes = source.wholeBytes();
    return figures;
}

void openSource(LogFormat::LineSource& source, const QString& path)
{
    if (!source.open(path))
        throw ImportError(path, 1, ImportTexts::readFailure(source.errorString()));
}

// What the reading and the parsing of a block of a Squid or W3C log leave with it.
struct RequestBlock : FeedBlock::Extra
{
    // The block's own parser, holding the layout in force at the block's first line.
    std::unique_ptr<LogParser> parser;
    // Per piece of whole lines read: where it ends in the block, and the bytes of the file taken in by then.
    std::vector<std::pair<std::size_t, std::int64_t>> pieces;
    // Per piece: the block's counted lines up to its end.
    std::vector<std::uint32_t> pieceLines;
    // The block's logins, sites and days as first met.
    std::vector<std::string_view> logins;
    std::vector<std::string_view> sites;
    std::vector<std::int64_t> days;
    struct Line
    {
        std::uint32_t login;
        std::uint32_t site;
        std::uint32_t day;
        std::uint32_t line; // within the block, from 1
        std::int64_t sent;
        std::int64_t received;
    };
    std::vector<Line> records;
    // The lines the proxy refused itself, and the records served from the cache or refused after the fetch.
    struct Outcome
    {
        std::uint32_t login;
        std::uint32_t site;
        std::uint32_t day;
        bool traffic; // a record (a hit or a refused reply), not a refusal instead of traffic
        bool denial;
        std::int64_t received;
    };
    std::vector<Outcome> outcomes;
    std::int64_t leftOutLines = 0;
    std::int64_t leftOutBytes = 0;
    std::int64_t deniedLines = 0;
    std::int64_t deniedBytes = 0;
    // The bad lines passed over where the options skip them.
    std::vector<BlockBadLine> bad;
};

RequestBlock& requestOf(FeedBlock& b)
{
    if (!b.extra)
        b.extra = std::make_unique<RequestBlock>();
    return static_cast<RequestBlock&>(*b.extra);
}

// Just after a line end of whole lines: the last one within limit bytes, else the first one after them.
std::size_t cutLines(std::string_view p, std::size_t limit)
{
    const auto after = [&](std::size_t i) {
        return p[i] == '\r' && i + 1 < p.size() && p[i + 1] == '\n' ? i + 2 : i + 1;
    };
    for (std::size_t i = std::min(limit, p.size()); i > 0;) {
        --i;
        if (p[i] == '\n' || p[i] == '\r')
            return after(i);
    }
    for (std::size_t i = limit; i < p.size(); ++i)
        if (p[i] == '\n' || p[i] == '\r')
            return after(i);
    return p.size();
}

// Parses a block's lines on a parsing thread: the lines up to the first bad one (where bad lines are skipped: up
// to the first one past the most a file may have), their sums, and their records by the block's own numbers of
// logins, sites and days.
void parseBlock(LogParser& parser, FeedBlock& b, RequestBlock& x, const ImportOptions& options)
{
    thread_local BlockTexts logins;
    thread_local BlockTexts sites;
    thread_local std::unordered_map<std::int64_t, std::uint32_t> dayIds;
    logins.clear();
    sites.clear();
    dayIds.clear();
    b.lengths.clear();
    x.pieceLines.clear();
    x.days.clear();
    x.records.clear();
    x.outcomes.clear();
    x.leftOutLines = 0;
    x.leftOutBytes = 0;
    x.deniedLines = 0;
    x.deniedBytes = 0;
    x.bad.clear();
    const auto done = [&] {
        x.logins = logins.texts();
        x.sites = sites.texts();
        // Lines before a bad one belong to the piece that holds it.
        while (x.pieceLines.size() < x.pieces.size())
            x.pieceLines.push_back(static_cast<std::uint32_t>(b.lengths.size()));
    };
    const char* d = b.data.data();
    const std::size_t size = b.size;
    std::size_t piece = 0;
    LogRecord r;
    QString what;
    bool isNew = false;
    std::int64_t lastDay = 0;
    std::uint32_t lastDayId = TextNumbers::kNone;
    const auto dayId = [&](std::int64_t day) {
        if (lastDayId == TextNumbers::kNone || day != lastDay) {
            const auto [it, inserted] = dayIds.try_emplace(day, static_cast<std::uint32_t>(x.days.size()));
            if (inserted)
                x.days.push_back(day);
            lastDay = day;
            lastDayId = it->second;
        }
        return lastDayId;
    };
    for (std::size_t pos = 0; pos < size;) {
        const std::string_view line = LogFormat::nextLine(d, size, pos);
        switch (parseLine(parser, line, r, what)) {
        case LineResult::Record: {
            RequestBlock::Line l;
            l.line = static_cast<std::uint32_t>(b.lengths.size() + 1);
            l.login = logins.id(r.login, isNew);
            l.site = sites.id(r.site, isNew);
            l.day = dayId(r.day);
            l.sent = r.sent;
            l.received = r.received;
            x.records.push_back(l);
            if (r.cached != 0 || r.deniedReply)
                x.outcomes.push_back({l.login, l.site, l.day, true, r.deniedReply, r.received});
            break;
        }
        case LineResult::Denied:
            ++x.deniedLines;
            x.deniedBytes = addSaturating(addSaturating(x.deniedBytes, r.received), r.sent);
            x.outcomes.push_back(
                {logins.id(r.login, isNew), sites.id(r.site, isNew), dayId(r.day), false, true, r.received});
            break;
        case LineResult::LeftOut:
            ++x.leftOutLines;
            x.leftOutBytes = addSaturating(addSaturating(x.leftOutBytes, r.received), r.sent);
            break;
        case LineResult::Skip:
            break;
        case LineResult::Bad:
            if (keepBadLine(x.bad, static_cast<std::uint32_t>(b.lengths.size() + 1), line, what, options))
                break;
            [[fallthrough]];
        case LineResult::Refused:
            b.end = FeedBlock::End::Bad;
            b.what = what;
            done();
            return;
        }
        b.lengths.push_back(static_cast<std::uint32_t>(line.size()));
        while (piece < x.pieces.size() && x.pieces[piece].first <= pos) {
            x.pieceLines.push_back(static_cast<std::uint32_t>(b.lengths.size()));
            ++piece;
        }
    }
    done();
}

class RequestImport final : public PreparedLog
{
public:
    RequestImport(const LogFormatRow& format, const QString& path, TargetTable table, const Progress& progress,
                  const ImportOptions& options)
        : m_format(format), m_path(path), m_table(tableName(table)), m_progress(progress), m_options(options),
          m_layout(format.makeParser()), m_bad(path, m_options)
    {
        m_layout->allowNoBytes(options.noBytes);
    }

    // The file is read (and digested) on a thread of its own and parsed in blocks on several; the blocks'
    // texts are numbered, their records summed and the progress shown here, in file order, as a reading
    // line by line does it.
    void read(const std::vector<std::int64_t>& marks) { read(marks, nullptr); }

    // The bytes after the end of the record `from`, which the file's content is known to start with; false (and
    // nothing read) where the record's digest state cannot be taken up.
    bool readOn(const ContinuedFrom& from) { return read({}, &from); }

    ImportStats write(Database& db, UserDirectory& users, std::int64_t importId) override
    {
        const double aggregateStart = m_progress.now();
        m_progress.status(ImportTexts::kAggregating);
        // Users are made here, in the order the file names them first, inside the caller's transaction.
        m_fileUsers.resolve(users);
        if (m_continued)
            writeInto(db, m_fileUsers.ids(), importId);
        else if (m_staged)
            writeStaged(db, importId);
        else
            writeRows(db, m_fileUsers.ids(), importId);
        writeOutcomes(db, m_fileUsers.ids(), importId);
        m_stats.aggregateSeconds = m_progress.now() - aggregateStart;
        return m_stats;
    }

private:
    bool read(const std::vector<std::int64_t>& marks, const ContinuedFrom* from)
    {
        m_start = m_progress.now();
        std::int64_t lines = 0;
        if (from) {
            if (!m_source.openAt(m_path, from->contentSize))
                throw ImportError(m_path, 0, ImportTexts::readFailure(m_source.errorString()));
            m_source.digest().setMarks({});
            if (!m_source.digest().resume(from->state, from->contentSize, from->head, from->blocks))
                return false;
            // The directives in force where the record ends, as if the lines before had been read.
            m_layout->noteLayout(from->layout);
            m_bad.startAt(from->badLines);
            lines = from->lines;
            m_continued = true;
        } else {
            openSource(m_source, m_path);
            m_source.digest().setMarks(marks);
        }
        m_source.takeUnendedLine(m_options.complete);
        readBlocks(lines);
        ParallelFeed::giveBackFreedMemory();
        m_stats.lines = lines - (from ? from->lines : 0);
        m_stats.wholeBytes = m_source.wholeBytes();
        m_stats.sentBytes = m_sent;
        m_stats.receivedBytes = m_received;
        m_stats.leftOutLines = m_leftOutLines;
        m_stats.leftOutBytes = m_leftOutBytes;
        m_stats.deniedLines = m_deniedLines;
        m_stats.deniedBytes = m_deniedBytes;
        m_stats.unendedBytes = static_cast<std::int64_t>(m_source.tail().size());
        m_bad.into(m_stats);
        m_stats.readSeconds = m_progress.now() - m_start;
        m_facts = FileFacts::of(m_path, m_source.fileSize(), m_source.digest());
        // A plain file is read on from here when it has grown; a compressed one is read whole.
        if (!m_source.compressed()) {
            m_facts.state = m_source.digest().savedState();
            m_facts.tail = FileFacts::tailOf(m_path, m_facts.contentSize);
            m_facts.layout = m_layout->layoutLines();
        }
        m_facts.timeZone = FileFacts::currentTimeZone();
        return true;
    }

    // The feed's threads and blocks are gone when it returns.
    void readBlocks(std::int64_t& lines)
    {
        ParallelFeed feed(
            ParallelFeed::parsersAlone(m_options.threads), [this](FeedBlock& b) { fill(b); },
            [this](FeedBlock& b) { parse(b); });
        feed.start();
        for (;;) {
            FeedBlock& b = feed.next();
            if (b.end == FeedBlock::End::Crashed)
                std::rethrow_exception(b.error);
            RequestBlock& x = requestOf(b);
            add(x, lines);
            for (const BlockBadLine& l : x.bad)
                m_bad.add(lines + l.line, l.length, l.head, l.what);
            feed.publish(b);
            std::size_t piece = 0;
            for (std::size_t i = 0; i < b.lengths.size(); ++i) {
                ++lines;
                m_chars += static_cast<std::int64_t>(b.lengths[i]);
                if (++m_counter <= 100)
                    continue;
                m_progress.events();
                m_counter = 0;
                while (x.pieceLines[piece] <= i)
                    ++piece;
                // A compressed file's progress is that of the file itself: its content is longer.
                const std::int64_t done = m_source.compressed() ? x.pieces[piece].second : m_chars;
                showReadProgress(m_progress, m_options, m_path, done, m_source.fileSize(), m_progress.now() - m_start);
            }
            const FeedBlock::End end = b.end;
            const QString what = b.what;
            feed.release(b);
            if (end == FeedBlock::End::Bad)
                throw ImportError(m_path, lines + 1, what);
            if (end == FeedBlock::End::Failed)
                throw ImportError(m_path, lines + 1, ImportTexts::readFailure(what));
            if (end == FeedBlock::End::Eof)
                break;
        }
        feed.finish();
    }

    // On the reading thread: the next whole lines of the file, about blockBytes of them, with the layout in
    // force before them.
    void fill(FeedBlock& b)
    {
        RequestBlock& x = requestOf(b);
        x.pieces.clear();
        if (!x.parser)
            x.parser = m_format.makeParser();
        x.parser->takeLayout(*m_layout);
        const std::size_t limit = std::max<std::size_t>(1, m_options.blockBytes);
        for (;;) {
            if (m_pending.empty()) {
                std::optional<std::string_view> lines;
                try {
                    lines = m_source.nextLines();
                } catch (const LogFormat::LineSource::Failure& e) {
                    b.end = FeedBlock::End::Failed;
                    b.what = e.reason;
                    return;
                }
                if (!lines) {
                    b.end = FeedBlock::End::Eof;
                    return;
                }
                m_pending = *lines;
                m_pendingRead = m_source.fileRead();
            }
            const std::size_t room = limit > b.size ? limit - b.size : 0;
            const std::size_t take = m_pending.size() <= room ? m_pending.size() : cutLines(m_pending, room);
            if (b.data.size() < b.size + take)
                b.data.resize(std::max(b.size + take, limit));
            std::memcpy(b.data.data() + b.size, m_pending.data(), take);
            m_layout->noteLayout(std::string_view(b.data.data() + b.size, take));
            b.size += take;
            x.pieces.emplace_back(b.size, m_pendingRead);
            m_pending.remove_prefix(take);
            if (!m_pending.empty() || b.size >= limit)
                return;
        }
    }

    void parse(FeedBlock& b)
    {
        RequestBlock& x = requestOf(b);
        parseBlock(*x.parser, b, x, m_options);
    }

    // The file's numbers of a block's texts, in file order, and its records summed; the file's sums, checked
    // line by line, fail the file at the line that takes one past 64 bits. linesBefore: the file's lines
    // before the block.
    void add(RequestBlock& x, std::int64_t linesBefore)
    {
        m_blockLogins.resize(x.logins.size());
        for (std::size_t i = 0; i < x.logins.size(); ++i)
            m_blockLogins[i] = userId(x.logins[i]);
        m_leftOutLines += x.leftOutLines;
        m_leftOutBytes = addSaturating(m_leftOutBytes, x.leftOutBytes);
        addOutcomes(x);
        // A continuation adds into the rows the record has, which only the memory way does.
        if (!m_staged && !m_continued && groupBytes() > m_options.memoryBudget)
            giveUpGroups();
        if (m_staged) {
            // Only the file's sums, checked line by line: the rows are summed in the database at the write.
            for (const RequestBlock::Line& l : x.records)
                if (!CheckedSum::addPair(m_sent, m_received, l.sent, l.received))
                    throw ImportError(m_path, linesBefore + l.line, ImportTexts::kSumTooBig,
                                      ImportError::Cause::Database);
            return;
        }
        m_blockSites.resize(x.sites.size());
        for (std::size_t i = 0; i < x.sites.size(); ++i)
            m_blockSites[i] = siteId(x.sites[i]);
        m_blockDays.resize(x.days.size());
        for (std::size_t i = 0; i < x.days.size(); ++i)
            m_blockDays[i] = dayId(x.days[i]);
        for (const RequestBlock::Line& l : x.records) {
            const GroupKey key{m_blockLogins[l.login], m_blockSites[l.site], m_blockDays[l.day]};
            bool inserted = false;
            Sums& s = m_groups.findOrInsert(key, inserted);
            // The bytes are never negative, so a group's sum passes 64 bits only after the file's has.
            if (!CheckedSum::addPair(m_sent, m_received, l.sent, l.received) ||
                !CheckedSum::addPair(s.sent, s.received, l.sent, l.received))
                throw ImportError(m_path, linesBefore + l.line, ImportTexts::kSumTooBig, ImportError::Cause::Database);
        }
    }

    // The refusals per user, site and day and the cache's bytes per user and day, kept apart from the traffic's
    // sums (and in memory on the staged way too: they are few rows).
    void addOutcomes(const RequestBlock& x)
    {
        m_deniedLines += x.deniedLines;
        m_deniedBytes = addSaturating(m_deniedBytes, x.deniedBytes);
        for (const RequestBlock::Outcome& o : x.outcomes) {
            const std::int32_t user = m_blockLogins[o.login];
            if (o.denial) {
                const std::string_view raw = x.sites[o.site];
                std::string site;
                LogFormat::appendText(LogFormat::hasControl(raw) ? LogFormat::visible(raw) : raw, site);
                DenialSums& d = m_denials[{user, std::move(site), x.days[o.day]}];
                ++d.requests;
                d.bytes = addSaturating(d.bytes, o.received);
            }
            // A refused reply is never the cache's.
            else if (o.traffic) {
                std::int64_t& c = m_cached[{user, x.days[o.day]}];
                c = addSaturating(c, o.received);
            }
        }
    }

    // The refusals and the cache's bytes into their tables, under the import's id; a continuation adds into the
    // record's rows of the same key.
    void writeOutcomes(Database& db, const std::vector<std::int32_t>& ids, std::int64_t importId)
    {
        std::optional<Statement> addDenial;
        std::optional<Statement> addCached;
        if (m_continued) {
            addDenial.emplace(db.prepare(QStringLiteral(
                "UPDATE Denials SET requests = requests + ?1, bytes = bytes + ?2 WHERE user_id = ?3 AND url = ?4 "
                "AND dt = ?5 AND import_id = ?6 RETURNING 1")));
            addCached.emplace(db.prepare(QStringLiteral("UPDATE CacheHits SET bytes = bytes + ?1 WHERE user_id = ?2 "
                                                        "AND dt = ?3 AND import_id = ?4 RETURNING 1")));
        }
        Statement denial = db.prepare(QStringLiteral(
            "INSERT INTO Denials (user_id, url, requests, bytes, dt, import_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        Statement cached =
            db.prepare(QStringLiteral("INSERT INTO CacheHits (user_id, bytes, dt, import_id) VALUES (?1, ?2, ?3, ?4)"));
        for (const auto& [key, sums] : m_denials) {
            const auto user = static_cast<std::int64_t>(ids[static_cast<std::size_t>(key.user)]);
            const std::string day = DayText::ofNumber(key.day);
            m_stats.denials += sums.requests;
            m_stats.denialBytes = addSaturating(m_stats.denialBytes, sums.bytes);
            if (addDenial) {
                addDenial->bind(1, sums.requests).bind(2, sums.bytes).bind(3, user).bindUtf8(4, key.site);
                addDenial->bindUtf8(5, day).bind(6, importId);
                const bool found = addDenial->step();
                addDenial->reset();
                if (found)
                    continue;
            }
            denial.bind(1, user).bindUtf8(2, key.site).bind(3, sums.requests).bind(4, sums.bytes);
            denial.bindUtf8(5, day).bind(6, importId);
            denial.run();
            denial.reset();
        }
        for (const auto& [key, bytes] : m_cached) {
            const auto user = static_cast<std::int64_t>(ids[static_cast<std::size_t>(key.first)]);
            const std::string day = DayText::ofNumber(key.second);
            m_stats.cacheBytes = addSaturating(m_stats.cacheBytes, bytes);
            if (addCached) {
                addCached->bind(1, bytes).bind(2, user).bindUtf8(3, day).bind(4, importId);
                const bool found = addCached->step();
                addCached->reset();
                if (found)
                    continue;
            }
            cached.bind(1, user).bind(2, bytes).bindUtf8(3, day).bind(4, importId);
            cached.run();
            cached.reset();
        }
    }

    // What the sums per user, site and day and their site texts hold, about.
    std::size_t groupBytes() const { return m_groups.bytes() + m_siteBytes + m_siteTexts.size() * kBytesPerSite; }

    // Past the budget the rows are summed by the database instead: what was summed here goes.
    void giveUpGroups()
    {
        m_staged = true;
        m_groups = FlatMap<GroupKey, Sums, GroupHash>{1 << 4};
        m_rawSites = TextIds();
        m_siteIds = TextIds();
        m_siteTexts = std::vector<std::string>();
        m_lastSite = TextIds::kNone;
        m_siteBytes = 0;
    }

    // The file's own number of a login: one per distinct upper-cased name, as the users' ids would be; the users
    // are looked up (or made) only in the transaction.
    std::int32_t userId(std::string_view login)
    {
        if (m_lastUser != TextIds::kNone && login == m_lastLogin)
            return m_userIds[m_lastUser];
        std::uint32_t index = m_logins.find(login);
        if (index == TextIds::kNone) {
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
        std::uint32_t id = m_rawSites.find(raw);
        if (id == TextIds::kNone) {
            std::string text;
            LogFormat::appendText(LogFormat::hasControl(raw) ? LogFormat::visible(raw) : raw, text);
            id = m_siteIds.find(text);
            if (id == TextIds::kNone) {
                id = static_cast<std::uint32_t>(m_siteTexts.size());
                m_siteIds.add(text, id);
                m_siteBytes += 2 * (raw.size() + text.size());
                m_siteTexts.push_back(std::move(text));
            }
            m_rawSites.add(raw, id);
        }
        m_lastRawSite.assign(raw);
        m_lastSite = id;
        return id;
    }

    std::uint32_t dayId(std::int64_t day)
    {
        if (m_lastDay != TextIds::kNone && day == m_lastDayNumber)
            return m_lastDay;
        auto it = m_dayNumbers.find(day);
        if (it == m_dayNumbers.end()) {
            const std::string text = DayText::ofNumber(day);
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

    // The file read once more, each record staged, and the rows summed by the database; a file that changed
    // since the first reading is refused.
    void writeStaged(Database& db, std::int64_t importId)
    {
        const std::vector<std::int32_t>& ids = m_fileUsers.ids();
        const auto userOf = [&](std::string_view login) -> std::optional<std::int32_t> {
            const std::uint32_t index = m_logins.find(login);
            if (index == TextIds::kNone)
                return std::nullopt;
            return ids[static_cast<std::size_t>(m_userIds[index])];
        };
        const auto reader = [this](const std::function<void(const LogRecord&)>& sink, QString& digest) {
            return readRequestLog(m_format, m_path, m_options, sink, digest).wholeBytes;
        };
        const RequestStaging::Result r = RequestStaging::write(
            db, m_table, importId, {reader, m_path, m_facts.digest, m_facts.contentSize}, userOf, m_progress);
        m_stats.staged = true;
        m_stats.rowsAdded = r.rows;
        m_stats.rowsSent = m_sent;
        m_stats.rowsReceived = m_received;
    }

    // The grouped sums as rows of the stored users, in the report index's order.
    std::vector<IndexRow<Sums>> rowsInIndexOrder(const std::vector<std::int32_t>& ids, const DayRanks& days)
    {
        std::vector<IndexRow<Sums>> rows;
        rows.reserve(m_groups.size());
        m_groups.forEach([&](const GroupKey& k, const Sums& s) {
            rows.push_back({ids[static_cast<std::size_t>(k.user)], days.rankOf[k.day], k.site, &s});
        });
        sortInIndexOrder(rows);
        return rows;
    }

    // The sums added into the record's rows of the same user, site and day; a row it has not yet is appended.
    void writeInto(Database& db, const std::vector<std::int32_t>& ids, std::int64_t importId)
    {
        const DayRanks days = rankDays(m_dayTexts);
        std::vector<IndexRow<Sums>> rows = rowsInIndexOrder(ids, days);
        // Many rows to a statement: on a server one round trip each would cost more than reading the new bytes.
        constexpr std::size_t kBatch = 200;
        const auto statementFor = [&](std::size_t count) {
            QString values;
            for (std::size_t i = 0; i < count; ++i) {
                const int p = static_cast<int>(i) * 5 + 2;
                values += QStringLiteral("%1(CAST(?%2 AS BIGINT), CAST(?%3 AS TEXT), CAST(?%4 AS TEXT), CAST(?%5 AS "
                                         "BIGINT), CAST(?%6 AS BIGINT))")
                              .arg(i == 0 ? QString() : QStringLiteral(", "))
                              .arg(p)
                              .arg(p + 1)
                              .arg(p + 2)
                              .arg(p + 3)
                              .arg(p + 4);
            }
            return db.prepare(QStringLiteral("WITH v(u, d, w, s, r) AS (VALUES %2) UPDATE %1 SET send = send + v.s, "
                                             "recv = recv + v.r FROM v WHERE %1.import_id = ?1 AND %1.user_id = v.u "
                                             "AND %1.dt = v.d AND %1.url = v.w RETURNING %1.user_id, %1.dt, %1.url")
                                  .arg(m_table, values));
        };
        std::optional<Statement> full;
        std::vector<const IndexRow<Sums>*> missing;
        std::int64_t sent = 0;
        std::int64_t received = 0;
        std::unordered_map<std::string, const IndexRow<Sums>*> batch;
        std::string key;
        const auto keyOf = [&key](std::int64_t user, std::string_view day,
                                  std::string_view site) -> const std::string& {
            key.assign(std::to_string(user)).append(1, '\x1f').append(day).append(1, '\x1f').append(site);
            return key;
        };
        for (std::size_t from = 0; from < rows.size(); from += kBatch) {
            const std::size_t count = std::min(kBatch, rows.size() - from);
            std::optional<Statement> last;
            if (count == kBatch && !full)
                full.emplace(statementFor(kBatch));
            Statement& update = count == kBatch ? *full : last.emplace(statementFor(count));
            update.bind(1, importId);
            batch.clear();
            for (std::size_t i = 0; i < count; ++i) {
                const IndexRow<Sums>& row = rows[from + i];
                const std::string& day = m_dayTexts[days.byRank[row.dayRank]];
                const std::string& site = m_siteTexts[row.site];
                const int p = static_cast<int>(i) * 5 + 2;
                update.bind(p, static_cast<std::int64_t>(row.user))
                    .bindUtf8(p + 1, day)
                    .bindUtf8(p + 2, site)
                    .bind(p + 3, row.sums->sent)
                    .bind(p + 4, row.sums->received);
                batch.emplace(keyOf(row.user, day, site), &row);
                sent += row.sums->sent;
                received += row.sums->received;
            }
            while (update.step())
                batch.erase(keyOf(update.int64(0), update.utf8(1), update.utf8(2)));
            update.reset();
            for (const auto& [k, row] : batch)
                missing.push_back(row);
            m_progress.events();
        }
        // In the index's order, as the rows of a file read whole go in.
        std::sort(missing.begin(), missing.end(), [&rows](const IndexRow<Sums>* x, const IndexRow<Sums>* y) {
            return x - rows.data() < y - rows.data();
        });
        TrafficAppend append(db, m_table, importId);
        for (const IndexRow<Sums>* row : missing)
            append.add(row->user, m_siteTexts[row->site], row->sums->sent, row->sums->received,
                       m_dayTexts[days.byRank[row->dayRank]]);
        append.flush();
        m_stats.rowsAdded = static_cast<std::int64_t>(missing.size());
        m_stats.rowsSent = sent;
        m_stats.rowsReceived = received;
    }

    // One row per user, site and day, in the order of the report index (user, day text).
    void writeRows(Database& db, const std::vector<std::int32_t>& ids, std::int64_t importId)
    {
        const DayRanks days = rankDays(m_dayTexts);
        std::vector<IndexRow<Sums>> rows = rowsInIndexOrder(ids, days);
        TrafficAppend append(db, m_table, importId);
        std::int64_t sent = 0;
        std::int64_t received = 0;
        int counter = 0;
        for (const auto& row : rows) {
            append.add(row.user, m_siteTexts[row.site], row.sums->sent, row.sums->received,
                       m_dayTexts[days.byRank[row.dayRank]]);
            // The rows' sums are the file's, already checked.
            sent += row.sums->sent;
            received += row.sums->received;
            if (counter > 50) {
                m_progress.events();
                counter = 0;
            }
            ++counter;
        }
        append.flush();
        m_stats.rowsAdded = static_cast<std::int64_t>(rows.size());
        m_stats.rowsSent = sent;
        m_stats.rowsReceived = received;
    }

    const LogFormatRow& m_format;
    const QString m_path;
    const QString m_table;
    const Progress& m_progress;
    const ImportOptions m_options;
    LogFormat::LineSource m_source;
    // The reading thread's own: the rest of the lines last read, and the layout noted so far.
    std::string_view m_pending;
    std::int64_t m_pendingRead = 0;
    std::unique_ptr<LogParser> m_layout;
    // The file's numbers of the block's texts, in file order.
    std::vector<std::int32_t> m_blockLogins;
    std::vector<std::uint32_t> m_blockSites;
    std::vector<std::uint32_t> m_blockDays;
    double m_start = 0;
    std::int64_t m_chars = 0;
    std::int64_t m_sent = 0;
    std::int64_t m_received = 0;
    std::int64_t m_leftOutLines = 0;
    std::int64_t m_leftOutBytes = 0;
    std::int64_t m_deniedLines = 0;
    std::int64_t m_deniedBytes = 0;
    struct DenialKey
    {
        std::int32_t user; // the file's number of the login
        std::string site;
        std::int64_t day;
        bool operator<(const DenialKey& o) const { return std::tie(user, day, site) < std::tie(o.user, o.day, o.site); }
    };
    struct DenialSums
    {
        std::int64_t requests = 0;
        std::int64_t bytes = 0;
    };
    std::map<DenialKey, DenialSums> m_denials;
    std::map<std::pair<std::int32_t, std::int64_t>, std::int64_t> m_cached;
    BadLineCount m_bad;
    // Read on from a record's end: the rows go into that record's.
    bool m_continued = false;
    int m_counter = 0;

    // Raw login bytes to the file's number of the login, so a login is decoded and upper-cased once per file.
    TextIds m_logins;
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
    // A site's texts and their two maps' entries, about.
    static constexpr std::size_t kBytesPerSite = 160;
    std::size_t m_siteBytes = 0;
    bool m_staged = false;
};

} // namespace

std::unique_ptr<PreparedLog> prepareRequestLog(const LogFormatRow& format, const QString& path, TargetTable table,
                                               const QString& /*workFolder*/, const Progress& progress,
                                               const ImportOptions& options, const std::vector<std::int64_t>& marks)
{
    auto import = std::make_unique<RequestImport>(format, path, table, progress, options);
    import->read(marks);
    return import;
}

std::unique_ptr<PreparedLog> continueRequestLog(const LogFormatRow& format, const QString& path, TargetTable table,
                                                const Progress& progress, const ImportOptions& options,
                                                const ContinuedFrom& from)
{
    auto import = std::make_unique<RequestImport>(format, path, table, progress, options);
    if (!import->readOn(from))
        return nullptr;
    return import;
}

ReadFigures readRequestLog(const LogFormatRow& format, const QString& path, const ImportOptions& options,
                           const std::function<void(const LogRecord&)>& record, QString& digest)
{
    LogFormat::LineSource source;
    openSource(source, path);
    source.takeUnendedLine(options.complete);
    const std::unique_ptr<LogParser> parser = format.makeParser();
    parser->allowNoBytes(options.noBytes);
    const ReadFigures figures = readLines(source, path, *parser, record, options.badLines == BadLinePolicy::Skip);
    digest = source.digest().digest();
    return figures;
}

ReadFigures readRequestLog(const LogFormatRow& format, const QString& path,
                           const std::function<void(const LogRecord&)>& record)
{
    QString digest;
    return readRequestLog(format, path, ImportOptions{}, record, digest);
}
