#pragma once

#include "common/CheckedSum.h"
#include "common/TextNumbers.h"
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

// A line that takes part in the pairing, as a parsing thread leaves it: its texts by the numbers of its
// own block.
struct PairLine
{
    std::int64_t send;
    std::int64_t recv;
    std::int32_t session;
    std::uint32_t login;
    std::uint32_t day;
    std::uint32_t host; // TextNumbers::kNone on a traffic line
    std::uint32_t line; // the line's number within its block, from 1
};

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
    // Every line's length without its end, up to the bad one.
    std::vector<std::uint32_t> lengths;
    // The sums of the counted traffic lines.
    CheckedSum::Run sent;
    CheckedSum::Run received;
    // The block's texts, numbered as first met in it: logins of every counted line but a skipped one,
    // days and hosts of the lines that pair.
    std::vector<std::string_view> logins;
    std::vector<std::string_view> days;
    std::vector<std::string_view> hosts;
    // The pairing lines, by part: all lines of a user and day fall into the same part.
    std::vector<std::vector<PairLine>> parts;
    // The file's numbers of the block's texts, set in file order before the parts are paired.
    std::vector<std::int32_t> loginIds;
    std::vector<std::uint32_t> dayIds;
    std::vector<std::uint32_t> hostIds;
    // Who has yet to be done with the block: the caller and every part.
    int pending = 0;
    // What another log's reading and parsing keep with the block.
    struct Extra
    {
        virtual ~Extra() = default;
    };
    std::unique_ptr<Extra> extra;
};

// Reads a WinGate log on a thread of its own (taking the digest as the bytes go by), parses large blocks
// of it on several threads, hands them to the caller in file order, and after the caller has numbered a
// block's texts gives its parts to one thread each, which see their blocks in file order too. Whatever
// depends on the order of the whole file (the file's numbers of logins, days and hosts, the first bad
// line, the progress) stays with the caller. The blocks are few and reused, so memory stays bounded.
class ParallelFeed
{
public:
    // Pairs one part of a block, on that part's thread; finish is called on it after its last block.
    using PairFunction = std::function<void(int part, const FeedBlock& block)>;
    using FinishFunction = std::function<void(int part)>;

    // parsers threads parse, parts (0: no pairing) pair; a block takes about blockBytes of the file.
    ParallelFeed(int parsers, int parts, std::size_t blockBytes, PairFunction pair, FinishFunction finish);
    // Another log's way, with nothing to pair: fill gives a block its whole lines in file order on the reading
    // thread (reading a source of its own, not open()'s file) and sets its end; parse parses it on any thread.
    using FillFunction = std::function<void(FeedBlock& block)>;
    using ParseFunction = std::function<void(FeedBlock& block)>;
    ParallelFeed(int parsers, FillFunction fill, ParseFunction parse);
    ~ParallelFeed();
    ParallelFeed(const ParallelFeed&) = delete;
    ParallelFeed& operator=(const ParallelFeed&) = delete;

    // The threads a machine gives the parsing and the pairing, of threads (0: as many as it has).
    static int parsersFor(int threads);
    static int partsFor(int threads);
    // The threads that parse a log whose lines need no pairing.
    static int parsersAlone(int threads);
    // The feed's blocks were freed into its threads' own heaps, which keep them, and the writing that follows
    // runs on the caller's thread and cannot reuse them: they go back to the system. Elsewhere the heap does
    // this itself or not at all.
    static void giveBackFreedMemory();

    bool open(const QString& path);
    std::int64_t size() const { return m_size; }
    QString errorString() const { return m_file.errorString(); }
    // Set its marks before start(), read it after finish().
    ContentDigest& digest() { return m_digest; }

    void start();
    // The next block in file order; after it, the caller numbers its texts and calls publish.
    FeedBlock& next();
    // The block's texts are numbered: its parts may be paired.
    void publish(FeedBlock& block);
    // The caller is done with the block.
    void release(FeedBlock& block);
    // Waits until every published block is paired, and rethrows what a pairing thread threw.
    void settle();
    // After the last block: lets every part finish, waits for all threads, rethrows as settle.
    void finish();

private:
    void stop();
    void read();
    void fill(FeedBlock& b, std::vector<char>& carry);
    void parseLoop();
    void parse(FeedBlock& b);
    void pairLoop(int part);
    void hand(FeedBlock* done);

    const int m_parsers;
    const int m_partCount;
    const std::size_t m_blockBytes;
    PairFunction m_pair;
    FinishFunction m_finishPart;
    FillFunction m_fillOther;
    ParseFunction m_parseOther;
    QFile m_file;
    std::int64_t m_size = 0;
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
    // Published blocks from m_firstPaired on, until every part is done with them.
    std::deque<FeedBlock*> m_published;
    std::int64_t m_firstPublished = 0;
    std::vector<std::int64_t> m_partAt;
    std::exception_ptr m_pairError;
    std::vector<std::thread> m_threads;
};
