#pragma once

// How a database file is opened: an existing file for reading and writing, a new one made, or an
// existing file for reading only.
enum class OpenMode
{
    Existing,
    Create,
    ReadOnly,
    // An existing file for reading only, as a file that nothing changes: no lock is taken and nothing is
    // made or read beside it. Only for a file that no program writes meanwhile.
    Unchanging,
};

// How long a statement waits for another program's lock before it gives up.
inline constexpr int kBusyTimeoutMs = 10000;
