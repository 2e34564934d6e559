#pragma once

#include "common/CheckedSum.h"
#include "import/ImportTypes.h"
#include "import/ParallelFeed.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// What the parsing of a block of a WinGate log leaves with it: its texts by the block's own numbers (logins of
// every counted line but a skipped one, days and hosts of the lines that pair) and its pairing lines by part.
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

struct WinGateBlock : FeedBlock::Extra
{
    CheckedSum::Run sent;
    CheckedSum::Run received;
    std::vector<std::string_view> logins;
    std::vector<std::string_view> days;
    std::vector<std::string_view> hosts;
    // All lines of a user and day fall into the same part.
    std::vector<std::vector<PairLine>> parts;
    // The file's numbers of the block's texts, set in file order before the parts are paired.
    std::vector<std::int32_t> loginIds;
    std::vector<std::uint32_t> dayIds;
    std::vector<std::uint32_t> hostIds;
    // The bad lines passed over where the options skip them.
    std::vector<BlockBadLine> bad;
};

inline WinGateBlock& wingateOf(FeedBlock& b)
{
    if (!b.extra)
        b.extra = std::make_unique<WinGateBlock>();
    return static_cast<WinGateBlock&>(*b.extra);
}

inline const WinGateBlock& wingateOf(const FeedBlock& b)
{
    return static_cast<const WinGateBlock&>(*b.extra);
}

// Parses a block on a parsing thread, into parts for the pairing threads (none where partCount is 0).
void parseWinGateBlock(FeedBlock& b, int partCount, const ImportOptions& options);
