#pragma once

#include "import/ImportTypes.h"
#include "import/formats/WinGateLog.h"
#include "import/wingate/LineRecords.h"
#include "import/wingate/LogReader.h"

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Reads the file and checks its lines on a thread of its own, a few blocks ahead of the import, which
// takes them in file order: everything that depends on the order (users, pairing, progress, events)
// stays with the caller. The blocks are few and reused, so memory does not grow with the file.
class LineFeed
{
public:
    LineFeed(std::size_t blockLines, bool skipBad)
        : m_blockLines(std::max<std::size_t>(1, blockLines)), m_skipBad(skipBad)
    {
    }
    ~LineFeed() { stop(); }
    LineFeed(const LineFeed&) = delete;
    LineFeed& operator=(const LineFeed&) = delete;

    bool open(const QString& path) { return m_reader.open(path); }
    // Reads no further than the content an earlier reading took.
    void setLimit(std::int64_t bytes) { m_reader.setLimit(bytes); }
    std::int64_t size() const { return m_reader.size(); }
    QString errorString() const { return m_reader.errorString(); }
    // The digest of the bytes read; set its marks before start(), read it after finish().
    ContentDigest& digest() { return m_reader.digest(); }
    // Waits for the reading thread to end (at the end of the file, or at once when it is not there) and lets
    // the blocks go, so the writing that follows has their memory; start() makes them again.
    void finish()
    {
        stop();
        m_full.clear();
        m_free.clear();
        m_current.reset();
    }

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
        TextNumbers texts;
        std::string_view last;
        std::uint32_t lastKey = TextNumbers::kNone;
    };
    // The text's number; where it has none or gets it now, the text goes into the block too.
    static std::uint32_t key(Keys& k, LineBlock& b, std::string_view text, std::uint32_t& at)
    {
        if (k.lastKey != TextNumbers::kNone && text == k.last)
            return k.lastKey;
        std::uint32_t id = k.texts.find(text);
        if (id == TextNumbers::kNone) {
            at = keep(b, text);
            if (k.texts.count() >= kMaxKeys || k.texts.bytes() + text.size() > kMaxKeyBytes)
                return TextNumbers::kNone;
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
        const LineResult result = m_parser.parse(line, m_record, b.what);
        // Counted by the first reading, a skipped bad line is passed over here.
        if (result == LineResult::Bad && m_skipBad) {
            r.kind = LineKind::Skipped;
            return true;
        }
        if (result == LineResult::Bad || result == LineResult::Refused) {
            r.kind = LineKind::Bad;
            // The user of a line found bad after its user was read is looked up first, as when read in place.
            b.badAfterUser = !m_record.login.empty();
            if (b.badAfterUser) {
                r.login.length = static_cast<std::uint32_t>(m_record.login.size());
                r.login.key = key(m_keys[0], b, m_record.login, r.login.at);
            }
            return false;
        }
        if (result != LineResult::Record) {
            r.kind = LineKind::Skipped;
            return true;
        }
        r.session = m_record.session;
        r.login.length = static_cast<std::uint32_t>(m_record.login.size());
        r.login.key = key(m_keys[0], b, m_record.login, r.login.at);
        r.dayLength = static_cast<std::uint8_t>(m_record.dayText.size());
        r.dayKey = key(m_keys[1], b, m_record.dayText, r.day);
        switch (m_record.part) {
        case LogRecord::Session::Traffic:
            r.kind = LineKind::Traffic;
            r.bytes.send = m_record.sent;
            r.bytes.recv = m_record.received;
            break;
        case LogRecord::Session::Request:
            r.kind = LineKind::Request;
            r.host.length = static_cast<std::uint32_t>(m_record.site.size());
            r.host.key = key(m_keys[2], b, m_record.site, r.host.at);
            break;
        default:
            r.kind = LineKind::Other;
            break;
        }
        return true;
    }

    const std::size_t m_blockLines;
    bool m_skipBad = false;
    LogReader m_reader;
    WinGateLog m_parser;
    LogRecord m_record;
    Keys m_keys[3]; // logins, days, hosts
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<LineBlock>> m_full;
    std::vector<std::unique_ptr<LineBlock>> m_free;
    std::unique_ptr<LineBlock> m_current;
    bool m_stopping = false;
};
