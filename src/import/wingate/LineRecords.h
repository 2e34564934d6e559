#pragma once

#include "common/TextNumbers.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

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
    std::uint32_t dayKey = TextNumbers::kNone;
    std::uint32_t hostKey = TextNumbers::kNone;
};

// One line as the reading thread leaves it: checked and its numbers converted. A text (login, day, host)
// comes with the reading thread's number for it, given in the order first met; the text itself is in the
// block only where it is met first, or has no number (TextNumbers::kNone), so a block stays small.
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
