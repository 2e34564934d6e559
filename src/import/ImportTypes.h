#pragma once

// The types every unit of the import shares: its error and texts, its options and figures, the facts that
// identify a file, and a file read and waiting for its write.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class ContentDigest;
class Database;
class UserDirectory;
struct Progress;

// Bad input in a log, or a database failure while a log was imported: the file is not imported and
// the batch stops with this message.
class ImportError : public std::runtime_error
{
public:
    enum class Cause
    {
        BadInput,
        // The engine failed (a full disk, a sum past 64 bits, a lock held too long): the batch's
        // message then also says which files are in.
        Database,
    };
    // Line 0: the file as a whole, no one line.
    ImportError(const QString& path, std::int64_t line, const QString& what, Cause cause = Cause::BadInput);
    // The administrator's message naming file, line and what is wrong, its two sentences on two
    // lines: a message box's line break by default, a terminal's where the caller says so.
    QString message(const QString& lineBreak = QStringLiteral("\r\n")) const;
    // The same for a caller that goes on with the next file (the nightly job): that the file was left out;
    // a file that could not be read is said to be so, at no line.
    QString skippedMessage(const QString& lineBreak) const;
    const QString& path() const { return m_path; }
    std::int64_t line() const { return m_line; }
    const QString& reason() const { return m_reason; }
    Cause cause() const { return m_cause; }

private:
    QString m_path;
    std::int64_t m_line;
    QString m_reason;
    Cause m_cause;
};

namespace ImportTexts {
inline const QString kTooFewFields = QStringLiteral("мало полей");
inline const QString kBadSession = QStringLiteral("номер сессии не является целым числом");
inline const QString kNotRegularFile = QStringLiteral("не является обычным файлом");
inline const QString kBadDay = QStringLiteral("дата не в виде ММ/ДД/ГГ");
inline const QString kBadBytes = QStringLiteral("количество байт не является целым числом");
inline const QString kSumTooBig = QStringLiteral("сумма байт не помещается в 64 бита");
inline const QString kDayOutOfWindow = QStringLiteral("дата вне диапазона 1969-2068");
QString readFailure(const QString& reason);
inline const QString kChanged = QStringLiteral("файл изменился во время импорта");
inline const QString kAggregating = QStringLiteral("Обработка лог-файла");
inline const QString kNoBytes = QStringLiteral("в журнале нет числа байт (поле sc-bytes в #Fields)");
// The reason of the bad line that takes a file past bad-lines-max.
QString tooManyBadLines(const QString& what, std::int64_t max);
// "Пропущено нераспознанных строк: N (первая: строка L)"
QString skippedBadLines(std::int64_t count, std::int64_t firstLine);
} // namespace ImportTexts

// What the import does with a line that does not parse.
enum class BadLinePolicy : std::uint8_t
{
    // The file is refused at its first bad line.
    Refuse,
    // The line is left out and counted, up to badLinesMax of them a file.
    Skip,
};

struct ImportOptions
{
    // Stage every row in Tm and sum through SAS and SAT, as the stored queries define it. Otherwise the
    // rows are paired in memory with the same result and Tm stays empty; the memory way gives the file
    // to the staging table by itself (reading it again) when the file outgrows the budget, a session
    // asks for very many sites, or the spill file cannot be written.
    bool staged = false;
    // Sessions untouched for this many newer sessions are summed and let go.
    std::size_t generation = 1 << 16;
    // Memory the in-memory pairing may use before it hands the file to the staging table.
    std::size_t memoryBudget = std::size_t(112) << 20;
    // Lines a block holds at most when the staging table reads the file again (small in tests, to put lines
    // and bad input at the blocks' edges).
    std::size_t blockLines = 4096;
    // Threads the reading of a log may use (0: as many as the machine has), and the bytes of the blocks it
    // is parsed in (small in tests, to put sessions, "#Fields:" and bad input at the blocks' edges).
    int threads = 0;
    std::size_t blockBytes = std::size_t(1) << 20;
    // The file is finished: a last line without its line end is imported too.
    bool complete = false;
    BadLinePolicy badLines = BadLinePolicy::Refuse;
    // Skipped, a file may have this many bad lines; one more refuses it.
    std::int64_t badLinesMax = 100;
    // A W3C log without a byte field is imported for its request counts alone.
    bool noBytes = false;
    // Called with the bytes read and the file's length just before each progress text goes out.
    std::function<void(std::int64_t done, std::int64_t total)> bytesRead;
};

struct ImportStats
{
    std::int64_t lines = 0;
    std::int64_t rowsAdded = 0;
    // Reading, splitting and pairing (or staging) the lines.
    double readSeconds = 0;
    // Writing the summed rows into the traffic table.
    double aggregateSeconds = 0;
    // The file went through the staging table.
    bool staged = false;
    // The bytes up to the end of the last whole line (of the decompressed content where the file is
    // compressed; the last line too where it is imported without its end), and the sums of the counted
    // lines (WinGate logs: of the "Traffic" lines).
    std::int64_t wholeBytes = 0;
    std::int64_t sentBytes = 0;
    std::int64_t receivedBytes = 0;
    // The sums that the rows added hold.
    std::int64_t rowsSent = 0;
    std::int64_t rowsReceived = 0;
    // Lines that are nobody's traffic (a proxy asking for a login, its own transactions), left out, and their
    // bytes, received and sent.
    std::int64_t leftOutLines = 0;
    std::int64_t leftOutBytes = 0;
    // The last line had no line end (still being written) and was left for a later import: its bytes.
    std::int64_t unendedBytes = 0;
    // Requests the proxy refused itself: lines that are no traffic, and their bytes, received and sent.
    std::int64_t deniedLines = 0;
    std::int64_t deniedBytes = 0;
    // What the rows of refusals (those lines and the refused replies among the traffic) and of the cache's bytes
    // that were added hold.
    std::int64_t denials = 0;
    std::int64_t denialBytes = 0;
    std::int64_t cacheBytes = 0;
    // Lines that did not parse, skipped where the options allow it, their bytes (line ends not counted),
    // and the first of them.
    std::int64_t badLines = 0;
    std::int64_t badBytes = 0;
    struct BadLine
    {
        std::int64_t line = 0;
        // The line's first kBadHeadBytes bytes as the file has them.
        std::string head;
    };
    std::vector<BadLine> badSample;
    static constexpr std::size_t kBadSampleLines = 20;
    static constexpr std::size_t kBadHeadBytes = 200;
};

// A bad line that a parsing thread passed over in its block, for the file's count.
struct BlockBadLine
{
    std::uint32_t line; // within the block, from 1
    std::uint32_t length;
    QString what;
    // The line's head, for the first ones of the block only.
    std::string head;
};
// Keeps the block's bad line where the options skip such lines; false where the block is to end at it (bad lines
// refused; or, kept, past the most a file may have, which the file's count then refuses).
bool keepBadLine(std::vector<BlockBadLine>& bad, std::uint32_t line, std::string_view text, const QString& what,
                 const ImportOptions& options);

// The bad lines of one file, in file order, as the options allow them: a line past badLinesMax is refused.
class BadLineCount
{
public:
    BadLineCount(const QString& path, const ImportOptions& options) : m_path(path), m_options(options) {}
    // Whether bad lines are skipped at all.
    bool skipping() const { return m_options.badLines == BadLinePolicy::Skip; }
    // The lines counted already in the earlier readings of the same file, which the most counts over.
    void startAt(std::int64_t lines) { m_lines = m_before = lines; }
    // Counts the bad line `line` of the file; throws ImportError where the file may not have it.
    void add(std::int64_t line, std::string_view text, const QString& what);
    // The same where only the line's length is known, its head (if kept) given apart.
    void add(std::int64_t line, std::size_t length, std::string_view head, const QString& what);
    // The lines of this reading (not those before it), their bytes and the first of them.
    void into(ImportStats& stats) const;

private:
    const QString m_path;
    const ImportOptions& m_options;
    std::int64_t m_lines = 0;
    std::int64_t m_before = 0;
    std::int64_t m_bytes = 0;
    std::vector<ImportStats::BadLine> m_sample;
};

// What identifies a file's content, as the import ledger keeps it: the length that the digests cover
// (wholeBytes), the digest of all of it and of its head, and the digests at the lengths asked for.
struct FileFacts
{
    std::int64_t fileSize = 0;
    // UTC, ISO 8601 with milliseconds.
    QString fileModified;
    std::int64_t contentSize = 0;
    QString digest;
    QString head;
    std::map<std::int64_t, QString> marked;
    // The digests of the first 1, 2, ... MiB, one after another (ContentDigest::blocks).
    QString blocks;
    // What a later reading of the grown file goes on from (empty where it cannot): the digest's state, the
    // digest of the last MiB before contentSize, and the directives in force there.
    QString state;
    QString tail;
    std::string layout;
    // The time zone the file's days were computed in.
    QString timeZone;
    static constexpr std::int64_t kTail = std::int64_t(1) << 20;
    // The digest of the last kTail bytes (or fewer) before `end` of the plain file; empty where it cannot be read.
    static QString tailOf(const QString& path, std::int64_t end);
    // The digest of the first min(end, 64 KiB) bytes of the plain file, as the head's is taken.
    static QString headOf(const QString& path, std::int64_t end);
    // Whether the plain file's byte before `end` ends a line.
    static bool endsWithLineEnd(const QString& path, std::int64_t end);
    static QString currentTimeZone();

    // The facts of a file read whole through the digest.
    static FileFacts of(const QString& path, std::int64_t fileSize, const ContentDigest& digest);
    // The file's modification time as the ledger keeps it.
    static QString modifiedOf(const QString& path);
};

// Where a grown file's reading goes on: the end of its ledger record's content and what the record keeps of it.
struct ContinuedFrom
{
    std::int64_t id = 0;
    std::int64_t contentSize = 0;
    std::int64_t lines = 0;
    std::int64_t badLines = 0;
    QString state;
    QString head;
    QString blocks;
    std::string layout;
};

// The progress of a file being read: the byte count to options.bytesRead first, so a display can tell the
// progress text that follows from any other, then "Загрузка файла PATH:  DONE/TOTAL (RATEKbps)" in KiB.
void showReadProgress(const Progress& progress, const ImportOptions& options, const QString& path, std::int64_t done,
                      std::int64_t total, double elapsedSeconds);

// A log file read, checked and summed, waiting for its write transaction; nothing of it is in the
// database yet, and no user has been made for it.
class PreparedLog
{
public:
    virtual ~PreparedLog() = default;
    const ImportStats& stats() const { return m_stats; }
    const FileFacts& facts() const { return m_facts; }
    // Writes the rows, each carrying importId (none where it is 0): the caller has loaded the user
    // directory, emptied Tm and holds the file's transaction. Throws ImportError for bad input.
    virtual ImportStats write(Database& db, UserDirectory& users, std::int64_t importId) = 0;

protected:
    ImportStats m_stats;
    FileFacts m_facts;
};
