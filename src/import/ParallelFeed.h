#pragma once

#include "import/ContentDigest.h"

#include <QFile>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

// A run of whole lines of the file, read in order and parsed on any thread.
struct FeedBlock
{
    enum class End : std::uint8_t
    {
        More,    // further blocks follow
        Eof,     // the file ends with this block
        Bad,     // the line after the counted ones is bad: what says why
        Failed,  // reading failed after the counted lines: what says why
        Crashed, // a thread failed: error holds it
    };
    std::int64_t index = 0;
    // The lines of the file before the block's first, set by the caller in file order.
    std::int64_t firstLine = 0;
    std::vector<char> data;
    std::size_t size = 0;
    End end = End::More;
    QString what;
    std::exception_ptr error;
    // Every line's length without its end, up to the bad one, set by the parsing.
    std::vector<std::uint32_t> lengths;
    // Who has yet to be done with the block: the caller and every part.
    int pending = 0;
    // What the format's parsing keeps with the block.
    struct Extra
    {
        virtual ~Extra() = default;
    };
    std::unique_ptr<Extra> extra;
};

// Reads a log on a thread of its own (taking the digest as the bytes go by), has large blocks of it parsed
// on several threads, hands them to the caller in file order, and after the caller has published a block
// (numbered its texts) gives it to one thread per part, which see their blocks in file order too. It knows
// no format: the parse function does, and what it keeps goes into the block's extra. Whatever depends on
// the order of the whole file (the file's numbers of texts, the first bad line, the progress) stays with
// the caller. The blocks are few and reused, so memory stays bounded.
class ParallelFeed
{
public:
    // Parses a block on any parsing thread: sets its lengths, its extra, and its end where a line is bad.
    using ParseFunction = std::function<void(FeedBlock& block)>;
    // Works on one part of a published block, on that part's thread; finish is called on it after its last block.
    using PartFunction = std::function<void(int part, const FeedBlock& block)>;
    using FinishFunction = std::function<void(int part)>;

    // Reads open()'s file: parsers threads parse, parts (0: none) take the published blocks; a block takes
    // about blockBytes of the file.
    ParallelFeed(int parsers, int parts, std::size_t blockBytes, ParseFunction parse, PartFunction part,
                 FinishFunction finish);
    // Reads a source of its own: fill gives a block its whole lines in file order on the reading thread and
    // sets its end; no parts.
    using FillFunction = std::function<void(FeedBlock& block)>;
    ParallelFeed(int parsers, FillFunction fill, ParseFunction parse);
    ~ParallelFeed();
    ParallelFeed(const ParallelFeed&) = delete;
    ParallelFeed& operator=(const ParallelFeed&) = delete;

    // The threads a machine gives the parsing and the parts, of threads (0: as many as it has).
    static int parsersFor(int threads);
    static int partsFor(int threads);
    // The threads that parse a log whose blocks have no parts.
    static int parsersAlone(int threads);
    // The feed's blocks were freed into its threads' own heaps, which keep them, and the writing that follows
    // runs on the caller's thread and cannot reuse them: they go back to the system. Elsewhere the heap does
    // this itself or not at all.
    static void giveBackFreedMemory();

    bool open(const QString& path);
    std::int64_t size() const { return m_size; }
    QString errorString() const { return m_file.errorString(); }
    // The digest of the content handed out; set its marks before start(), read it after finish().
    ContentDigest& digest() { return m_digest; }
    // open()'s file: a last line without its end is handed out too (the file is finished); otherwise it is
    // left out, and after the last block unendedBytes() says how long it is.
    void takeUnendedLine(bool take) { m_takeUnended = take; }
    std::int64_t unendedBytes() const { return m_unended; }

    void start();
    // The next block in file order; after it, the caller numbers its texts and calls publish.
    FeedBlock& next();
    // The caller is done numbering the block: its parts may take it.
    void publish(FeedBlock& block);
    // The caller is done with the block.
    void release(FeedBlock& block);
    // Waits until every part is done with every published block, and rethrows what a part's thread threw.
    void settle();
    // After the last block: lets every part finish, waits for all threads, rethrows as settle.
    void finish();

private:
    void stop();
    void read();
    void fill(FeedBlock& b, std::vector<char>& carry);
    void parseLoop();
    void partLoop(int part);
    void hand(FeedBlock* done);

    const int m_parsers;
    const int m_partCount;
    const std::size_t m_blockBytes;
    ParseFunction m_parse;
    PartFunction m_part;
    FinishFunction m_finishPart;
    FillFunction m_fill;
    QFile m_file;
    std::int64_t m_size = 0;
    bool m_takeUnended = false;
    std::int64_t m_unended = 0;
    ContentDigest m_digest;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_closed = false;
    std::vector<std::unique_ptr<FeedBlock>> m_all;
    std::vector<FeedBlock*> m_free;
    std::deque<FeedBlock*> m_read;
    std::vector<FeedBlock*> m_parsed;
    std::int64_t m_nextOut = 0;
    // Published blocks from m_firstPublished on, until every part is done with them.
    std::deque<FeedBlock*> m_published;
    std::int64_t m_firstPublished = 0;
    std::vector<std::int64_t> m_partAt;
    std::exception_ptr m_partError;
    std::vector<std::thread> m_threads;
};
