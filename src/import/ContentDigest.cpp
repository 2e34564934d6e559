/*
 * Hashes a stream of bytes with XXH3-128 and notes the digest of everything so far at each marked
 * length and each whole block. One running state serves them all, because taking a digest leaves
 * it unchanged; add() cuts its input at those positions. Marks are set before the bytes, since
 * setting them starts the hash again. savedState() and resume() carry the running state from one
 * reading to a later one as tagged hexadecimal text.
 */
#include "import/ContentDigest.h"

// For the state's layout, which is kept with an import.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstring>

#include <algorithm>
#include <stdexcept>

namespace {

QString hex(XXH128_hash_t h)
{
    // The canonical form has a fixed byte order, so the text is the same on every machine; its 16
    // bytes give the 32 digits of kDigestChars.
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, h);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(c.digest), sizeof c.digest).toHex());
}

} // namespace

struct ContentDigest::State
{
    XXH3_state_t* s = XXH3_createState();
    ~State() { XXH3_freeState(s); }
};

ContentDigest::ContentDigest() : m_state(std::make_unique<State>())
{
    if (!m_state->s)
        throw std::bad_alloc();
    // Also gives the new state its first reset, which it needs before any update.
    setMarks({});
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::setMarks(std::vector<std::int64_t> lengths)
{
    lengths.push_back(kHead);
    // add() walks the marks with one forward index, so they must be positive and ascending. For
    // example {100, 0, 100} becomes {100, 65536}.
    lengths.erase(std::remove_if(lengths.begin(), lengths.end(), [](std::int64_t n) { return n <= 0; }), lengths.end());
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    m_marks = std::move(lengths);
    reset();
}

void ContentDigest::reset()
{
    XXH3_128bits_reset(m_state->s);
    m_size = 0;
    m_next = 0;
    m_taken.clear();
    m_blocks.clear();
}

void ContentDigest::take(std::int64_t length)
{
    m_taken[length] = hex(XXH3_128bits_digest(m_state->s));
}

void ContentDigest::add(const char* data, std::size_t size)
{
    // Cut where a mark or a block's end falls inside the piece, so its digest covers exactly its bytes.
    while (size > 0) {
        // The next block end strictly after the current size: 1048576 from a size of 1000000, and
        // 2097152 from exactly 1048576.
        std::int64_t cut = (m_size / kBlock + 1) * kBlock;
        if (m_next < m_marks.size())
            cut = std::min(cut, m_marks[m_next]);
        // A piece that ends exactly on the cut is still handled in the loop, so its digest is
        // taken at once and not on the next call.
        if (m_size + static_cast<std::int64_t>(size) < cut)
            break;
        const auto part = static_cast<std::size_t>(cut - m_size);
        XXH3_128bits_update(m_state->s, data, part);
        m_size += static_cast<std::int64_t>(part);
        data += part;
        size -= part;
        QString now;
        if (m_next < m_marks.size() && m_marks[m_next] == m_size) {
            take(m_marks[m_next++]);
            // Where a mark falls on a block's end, the digest is computed once and used for both.
            now = m_taken[m_size];
        }
        if (m_size % kBlock == 0)
            m_blocks += now.isEmpty() ? hex(XXH3_128bits_digest(m_state->s)) : now;
    }
    if (size > 0) {
        XXH3_128bits_update(m_state->s, data, size);
        m_size += static_cast<std::int64_t>(size);
    }
}

QString ContentDigest::digest() const
{
    return hex(XXH3_128bits_digest(m_state->s));
}

QString ContentDigest::head() const
{
    return m_size >= kHead ? at(kHead) : digest();
}

QString ContentDigest::at(std::int64_t length) const
{
    // The current size is answered even where it was never marked.
    if (length == m_size)
        return digest();
    const auto it = m_taken.find(length);
    return it != m_taken.end() ? it->second : QString();
}

namespace {

QString stateTag()
{
    // The state is kept as raw memory, so the tag ties it to the library version and the
    // structure's size.
    return QStringLiteral("xxh3-%1-%2:").arg(XXH_versionNumber()).arg(sizeof(XXH3_state_t));
}

// Where a state without a secret of its own finds the default one: inside the library, so at another address in
// every process.
const unsigned char* defaultSecret()
{
    static const unsigned char* const secret = [] {
        XXH3_state_t* s = XXH3_createState();
        if (!s)
            throw std::bad_alloc();
        XXH3_128bits_reset(s);
        // The secret is the library's own static data, so the pointer stays valid after the
        // probing state is freed.
        const unsigned char* p = s->extSecret;
        XXH3_freeState(s);
        return p;
    }();
    return secret;
}

} // namespace

QString ContentDigest::savedState() const
{
    // Only the default secret is kept, as no pointer: it is found again where the state is read back.
    if (m_state->s->extSecret != defaultSecret())
        return QString();
    // The pointer is cleared in a copy, so the live state can go on hashing.
    XXH3_state_t copy;
    std::memcpy(static_cast<void*>(&copy), m_state->s, sizeof copy);
    copy.extSecret = nullptr;
    const QByteArray bytes(reinterpret_cast<const char*>(&copy), sizeof copy);
    return stateTag() + QString::fromLatin1(bytes.toHex());
}

bool ContentDigest::resume(const QString& state, std::int64_t size, const QString& head, const QString& blocks)
{
    const QString tag = stateTag();
    // At 2500000 bytes two whole blocks have passed, so blocks must hold 64 characters.
    if (!state.startsWith(tag) || size < 0 || blocks.size() != (size / kBlock) * kDigestChars)
        return false;
    const QByteArray bytes = QByteArray::fromHex(state.mid(tag.size()).toLatin1());
    // fromHex() skips characters that are not hexadecimal, so a damaged text shows up here as a
    // wrong length.
    if (bytes.size() != static_cast<qsizetype>(sizeof(XXH3_state_t)))
        return false;
    XXH3_state_t* s = m_state->s;
    std::memcpy(static_cast<void*>(s), bytes.constData(), sizeof(XXH3_state_t));
    // Kept without its pointer to the default secret: a pointer read back is never followed.
    if (s->extSecret != nullptr) {
        XXH3_128bits_reset(s);
        return false;
    }
    s->extSecret = defaultSecret();
    m_size = size;
    m_taken.clear();
    // Of the earlier marks only the head's digest comes back; at() gives an empty string for other
    // marks below the resumed size.
    if (size >= kHead)
        m_taken[kHead] = head;
    m_blocks = blocks;
    m_next = 0;
    // Marks already passed are skipped, or add() would cut behind its position: with marks {65536,
    // 3000000} and a size of 2500000, m_next becomes 1.
    while (m_next < m_marks.size() && m_marks[m_next] <= size)
        ++m_next;
    return true;
}

QString ContentDigest::of(const char* data, std::size_t size)
{
    return hex(XXH3_128bits(data, size));
}
