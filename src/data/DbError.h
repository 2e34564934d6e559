#pragma once

#include <QString>

#include <stdexcept>

// The engine's primary result codes the program names; a code's low byte is its primary one.
namespace DbCode {
inline constexpr int Error = 1;
inline constexpr int Perm = 3;
inline constexpr int Busy = 5;
inline constexpr int Locked = 6;
inline constexpr int NoMem = 7;
inline constexpr int ReadOnly = 8;
inline constexpr int IoErr = 10;
inline constexpr int Corrupt = 11;
inline constexpr int Full = 13;
inline constexpr int CantOpen = 14;
inline constexpr int Constraint = 19;
inline constexpr int Misuse = 21;
inline constexpr int Range = 25;
inline constexpr int NotADb = 26;
inline constexpr int IoErrNoMem = IoErr | (12 << 8);
// The program's own extended codes, above the engine's: a file that is not there, and a database file
// that is not one of this program's (its message is the whole text to show).
inline constexpr int CantOpenMissing = CantOpen | (1 << 16);
inline constexpr int Foreign = NotADb | (1 << 16);
// A sum past 64 bits: the engine's SUM and the program's own sums alike.
inline constexpr int Overflow = Error | (2 << 16);
// A full disk where the file named in the message lies (the engine itself said only "disk I/O error").
inline constexpr int FullDisk = Full | (1 << 16);
// The database server could not be used as asked; the message says why, whole.
inline constexpr int Server = CantOpen | (2 << 16);
// The engine refuses what was asked for a reason the program tells in full; the message is the whole text.
inline constexpr int Refused = Perm | (1 << 16);
// A file this user may not reach (a folder closed to them, a file of others); the message is the whole text.
inline constexpr int Denied = CantOpen | (3 << 16);
// A database that can be read only as unchanging, with a write-ahead log beside it that such reading would
// pass over; the message is the whole text.
inline constexpr int JournalBeside = CantOpen | (4 << 16);
} // namespace DbCode

// A failure of the database engine: its result code and its own text.
class DbError : public std::runtime_error
{
public:
    DbError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message)
    {
    }

    int code() const { return m_code; }
    // The code without its extended part, to compare with DbCode.
    int primaryCode() const { return m_code & 0xff; }
    const QString& message() const { return m_message; }
    // The file is held by another program (a lock that outlasted the busy timeout).
    bool isBusy() const;
    // A sum that does not fit in 64 bits, as the engine's own sums fail.
    static DbError overflow() { return DbError(DbCode::Overflow, QStringLiteral("integer overflow")); }

private:
    int m_code;
    QString m_message;
};
