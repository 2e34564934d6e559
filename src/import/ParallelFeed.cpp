#include "import/ParallelFeed.h"

#include "import/FileNames.h"

#include <QThread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>

namespace {

// As the line-by-line reader: a line whose end is not found within this many bytes of its start fails.
constexpr std::size_t kMaxLine = std::size_t(16) << 20;
constexpr std::size_t kMaxBlock = std::size_t(4) << 20;
constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);
// Small blocks are still read in pieces of at least this much.
constexpr std::size_t kMinRead = std::size_t(64) << 10;

// The first line end in [from, to), or kNoEnd.
std::size_t firstEnd(const char* d, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (d[i] == '\n' || d[i] == '\r')
            return i;
    return kNoEnd;
}

// Just after a line end whose next byte is known: the last one within the first limit bytes, else the first
// one after them; 0 when there is none.
std::size_t cutNear(const char* d, std::size_t have, std::size_t limit)
{
    for (std::size_t i = std::min(limit, have); i > 0;) {
        --i;
        if (d[i] == '\n')
            return i + 1;
        if (d[i] == '\r' && i + 1 < have)
            return d[i + 1] == '\n' ? i + 2 : i + 1;
    }
    for (std::size_t i = limit; i < have; ++i) {
        if (d[i] == '\n')
            return i + 1;
        if (d[i] == '\r')
            return i + 1 < have ? (d[i + 1] == '\n' ? i + 2 : i + 1) : 0;
    }
    return 0;
}

// Just after the last line end of the bytes whose next byte is known (a CR at the very end may be the
// first half of a CR LF); 0 when there is none.
std::size_t lastCut(const char* d, std::size_t have)
{
    for (std::size_t i = have; i > 0;) {
        --i;
        if (d[i] == '\n')
            return i + 1;
        if (d[i] == '\r' && i + 1 < have)
            return i + 1;
    }
    return 0;
}

} // namespace

int ParallelFeed::parsersFor(int threads)
{
    const int n = threads > 0 ? threads : QThread::idealThreadCount();
    return std::clamp(n / 2, 1, 6);
}

int ParallelFeed::partsFor(int threads)
{
    const int n = threads > 0 ? threads : QThread::idealThreadCount();
    return std::clamp(n - 1 - parsersFor(threads), 1, 8);
}

void ParallelFeed::giveBackFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

int ParallelFeed::parsersAlone(int threads)
{
    const int n = threads > 0 ? threads : QThread::idealThreadCount();
    return std::clamp(n - 2, 1, 6);
}

ParallelFeed::ParallelFeed(int parsers, FillFunction fill, ParseFunction parse)
    : m_parsers(std::max(1, parsers)), m_partCount(0), m_blockBytes(1), m_parse(std::move(parse)),
      m_fill(std::move(fill))
{
}

ParallelFeed::ParallelFeed(int parsers, int parts, std::size_t blockBytes, ParseFunction parse, PartFunction part,
                           FinishFunction finish)
    : m_parsers(std::max(1, parsers)), m_partCount(std::max(0, parts)),
      m_blockBytes(std::clamp<std::size_t>(blockBytes, 1, kMaxBlock)), m_parse(std::move(parse)),
      m_part(std::move(part)), m_finishPart(std::move(finish))
{
}

ParallelFeed::~ParallelFeed()
{
    stop();
}

bool ParallelFeed::open(const QString& path)
{
    // Unbuffered: the blocks are our own, so no second copy is made. The real name may be Windows-1251 bytes.
    if (!FileNames::openForReading(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    m_unended = 0;
    m_digest.reset();
    return true;
}

void ParallelFeed::start()
{
#if defined(__GLIBC__)
    // The C library gives each thread that allocates an arena of its own, and what one frees the others do not
    // reuse: with a dozen threads that was about 6 MB of the 5M-line import's peak (149 MB, 143 MB with four
    // arenas), and four cost it no time.
    static const bool fewArenas = mallopt(M_ARENA_MAX, 4) == 1;
    (void)fewArenas;
#endif
    const std::size_t blocks = static_cast<std::size_t>(m_parsers) + 4;
    for (std::size_t i = m_all.size(); i < blocks; ++i) {
        m_all.push_back(std::make_unique<FeedBlock>());
        m_free.push_back(m_all.back().get());
    }
    m_partAt.assign(static_cast<std::size_t>(m_partCount), 0);
    m_threads.emplace_back([this] { read(); });
    for (int i = 0; i < m_parsers; ++i)
        m_threads.emplace_back([this] { parseLoop(); });
    for (int p = 0; p < m_partCount; ++p)
        m_threads.emplace_back([this, p] { partLoop(p); });
}

void ParallelFeed::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
}

FeedBlock& ParallelFeed::next()
{
    std::unique_lock lock(m_mutex);
    FeedBlock* found = nullptr;
    m_changed.wait(lock, [&] {
        const auto it =
            std::find_if(m_parsed.begin(), m_parsed.end(), [&](const FeedBlock* b) { return b->index == m_nextOut; });
        if (it == m_parsed.end())
            return false;
        found = *it;
        m_parsed.erase(it);
        return true;
    });
    ++m_nextOut;
    return *found;
}

void ParallelFeed::publish(FeedBlock& block)
{
    {
        std::lock_guard lock(m_mutex);
        block.pending = m_partCount + 1;
        if (m_published.empty())
            m_firstPublished = block.index;
        m_published.push_back(&block);
    }
    m_changed.notify_all();
}

void ParallelFeed::release(FeedBlock& block)
{
    {
        std::lock_guard lock(m_mutex);
        hand(&block);
    }
    m_changed.notify_all();
}

// Under the lock: one fewer is using the block; blocks no one uses go back to the reading thread.
void ParallelFeed::hand(FeedBlock* done)
{
    --done->pending;
    while (!m_published.empty() && m_published.front()->pending == 0) {
        m_free.push_back(m_published.front());
        m_published.pop_front();
        ++m_firstPublished;
    }
}

void ParallelFeed::settle()
{
    std::unique_lock lock(m_mutex);
    const std::int64_t end = m_firstPublished + static_cast<std::int64_t>(m_published.size());
    m_changed.wait(lock, [&] {
        return std::all_of(m_partAt.begin(), m_partAt.end(), [&](std::int64_t at) { return at >= end; });
    });
    if (m_partError)
        std::rethrow_exception(m_partError);
}

void ParallelFeed::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
    if (m_partError)
        std::rethrow_exception(m_partError);
}

void ParallelFeed::read()
{
    std::vector<char> carry;
    std::int64_t index = 0;
    for (;;) {
        FeedBlock* b = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || !m_free.empty(); });
            if (m_stopping)
                return;
            b = m_free.back();
            m_free.pop_back();
        }
        b->index = index++;
        b->end = FeedBlock::End::More;
        b->what.clear();
        b->error = nullptr;
        b->size = 0;
        try {
            if (m_fill)
                m_fill(*b);
            else
                fill(*b, carry);
        } catch (...) {
            b->end = FeedBlock::End::Crashed;
            b->error = std::current_exception();
        }
        const bool last = b->end != FeedBlock::End::More;
        {
            std::lock_guard lock(m_mutex);
            m_read.push_back(b);
        }
        m_changed.notify_all();
        if (last)
            return;
    }
}

// The block's bytes: what the block before left over, then whole lines up to about blockBytes. Lines too
// long and read failures end the file as the line-by-line reader ends it.
void ParallelFeed::fill(FeedBlock& b, std::vector<char>& carry)
{
    // A block that once took a very long line gives its memory back.
    if (b.data.size() > 2 * kMaxBlock + carry.size())
        std::vector<char>().swap(b.data);
    std::size_t have = carry.size();
    if (b.data.size() < have)
        b.data.resize(have);
    if (have > 0)
        std::memcpy(b.data.data(), carry.data(), have);
    carry.clear();
    std::size_t end = firstEnd(b.data.data(), 0, have);
    std::size_t scanned = have;
    bool eof = false;
    for (;;) {
        const char* d = b.data.data();
        const bool tooLong =
            end == kNoEnd ? have >= kMaxLine : end >= kMaxLine || (end == kMaxLine - 1 && d[end] == '\r');
        if (tooLong) {
            b.size = 0;
            b.end = FeedBlock::End::Failed;
            b.what = QStringLiteral("строка длиннее %1 МБ").arg(kMaxLine >> 20);
            return;
        }
        if (eof) {
            // A last line without its end is still being written: it is left for a later import, unless the
            // file is known to be finished.
            std::size_t whole = have;
            while (whole > 0 && d[whole - 1] != '\n' && d[whole - 1] != '\r')
                --whole;
            if (!m_takeUnended)
                m_unended = static_cast<std::int64_t>(have - whole);
            b.size = m_takeUnended ? have : whole;
            b.end = FeedBlock::End::Eof;
            m_digest.add(d, b.size);
            return;
        }
        if (end != kNoEnd && have >= m_blockBytes) {
            if (const std::size_t cut = cutNear(d, have, m_blockBytes); cut > 0) {
                carry.assign(d + cut, d + have);
                b.size = cut;
                // The content's digest ends where its whole lines do.
                m_digest.add(d, b.size);
                return;
            }
        }
        const std::size_t want = std::max(m_blockBytes > have ? m_blockBytes - have : 0, kMinRead);
        if (b.data.size() < have + want)
            b.data.resize(std::max(have + want, std::min(b.data.size() * 2, have + kMaxBlock)));
        const qint64 got = m_file.read(b.data.data() + have, static_cast<qint64>(want));
        if (got < 0) {
            b.size = end != kNoEnd ? lastCut(b.data.data(), have) : 0;
            b.end = FeedBlock::End::Failed;
            b.what = m_file.errorString();
            return;
        }
        if (got == 0) {
            eof = true;
            continue;
        }
        have += static_cast<std::size_t>(got);
        if (end == kNoEnd) {
            end = firstEnd(b.data.data(), scanned, have);
            scanned = have;
        }
    }
}

void ParallelFeed::parseLoop()
{
    for (;;) {
        FeedBlock* b = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || m_closed || !m_read.empty(); });
            if (m_stopping || m_read.empty())
                return;
            b = m_read.front();
            m_read.pop_front();
        }
        try {
            // A block whose reading failed keeps its failure.
            if (b->end != FeedBlock::End::Crashed)
                m_parse(*b);
        } catch (...) {
            b->end = FeedBlock::End::Crashed;
            b->error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_parsed.push_back(b);
        }
        m_changed.notify_all();
    }
}

void ParallelFeed::partLoop(int part)
{
    std::int64_t at = 0;
    bool failed = false;
    for (;;) {
        FeedBlock* b = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_stopping || m_closed || at < m_firstPublished + static_cast<std::int64_t>(m_published.size());
            });
            if (m_stopping)
                return;
            if (at >= m_firstPublished + static_cast<std::int64_t>(m_published.size()))
                break;
            b = m_published[static_cast<std::size_t>(at - m_firstPublished)];
        }
        if (!failed) {
            try {
                m_part(part, *b);
            } catch (...) {
                failed = true;
                std::lock_guard lock(m_mutex);
                if (!m_partError)
                    m_partError = std::current_exception();
            }
        }
        ++at;
        {
            std::lock_guard lock(m_mutex);
            m_partAt[static_cast<std::size_t>(part)] = at;
            hand(b);
        }
        m_changed.notify_all();
    }
    if (failed)
        return;
    try {
        m_finishPart(part);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        if (!m_partError)
            m_partError = std::current_exception();
    }
}
