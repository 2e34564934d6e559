#pragma once

// What a write transaction changes, as far as other writers care. A file has one write lock for all of
// them; a server has one lock for each, so that writers of different tables go on at once (an import into
// Traf beside one into Tmp) while writers of one table take turns. Several are joined with |.
enum class WriteTables : unsigned
{
    // Traf or Tmp, with the ledger's records of the imports into it.
    Traf = 1,
    Tmp = 2,
    // The users, their other logins, the groups and the memberships.
    Directory = 4,
    // Tm, where a log too big for memory is staged.
    Staging = 8,
    All = 15,
};

constexpr WriteTables operator|(WriteTables a, WriteTables b)
{
    return static_cast<WriteTables>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

constexpr bool includes(WriteTables set, WriteTables one)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}
