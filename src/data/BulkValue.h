#pragma once

#include <cstdint>
#include <string_view>

// A value of a bulk append (BulkAppend): a whole number or UTF-8 text, which stays valid until written.
struct BulkValue
{
    std::int64_t number;
    std::string_view text;
    bool isText;
};
