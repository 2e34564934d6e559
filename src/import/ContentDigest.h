#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// The XXH3-128 digest of a file's content, taken as the content goes by, with the digests of its first
// bytes at marked lengths along the way (the head, and the sizes of earlier imports a grown file may
// have started as), and at every whole block (1 MiB), so that a file can be told to be the start of
// another, or to have grown from it, whatever their sizes. Digests are 32 hexadecimal digits.
class ContentDigest
{
public:
    // The head's length: the first min(size, 64 KiB) bytes.
    static constexpr std::int64_t kHead = 65536;
    // The length of a block: the digests of the first 1, 2, 3 ... MiB are taken.
    static constexpr std::int64_t kBlock = 1 << 20;
    // The characters of one digest.
    static constexpr int kDigestChars = 32;

    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    // The lengths whose digests are also wanted; the head's is always taken.
    void setMarks(std::vector<std::int64_t> lengths);
    // Starts again at no byte; the marks stay.
    void reset();
    void add(const char* data, std::size_t size);

    std::int64_t size() const { return m_size; }
    QString digest() const;
    QString head() const;
    // The digest of the first length bytes, where length was marked and reached; else empty.
    QString at(std::int64_t length) const;

    // The digests of the first bytes at every marked length reached, the head's among them.
    const std::map<std::int64_t, QString>& taken() const { return m_taken; }
    // The digests of the first n blocks for n = 1, 2, ... as far as the content reaches, one after another.
    const QString& blocks() const { return m_blocks; }

    // The hash's state after the content so far, as text to keep with the import, so a later reading of the bytes
    // after it gives the digests a whole reading would; tagged with the hash's version and layout. Empty where the
    // state cannot be kept.
    QString savedState() const;
    // Goes on from a kept state at `size` bytes, with the head's and the whole blocks' digests taken by then. False
    // (and nothing changed) for a state written by another version or layout of the hash.
    bool resume(const QString& state, std::int64_t size, const QString& head, const QString& blocks);

    // The digest of a whole byte string, for tests and checks.
    static QString of(const char* data, std::size_t size);

private:
    struct State;
    void take(std::int64_t length);

    std::unique_ptr<State> m_state;
    std::vector<std::int64_t> m_marks;
    std::size_t m_next = 0;
    std::int64_t m_size = 0;
    std::map<std::int64_t, QString> m_taken;
    QString m_blocks;
};
