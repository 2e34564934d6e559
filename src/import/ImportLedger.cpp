/*
 * Keeps one record per import in the Imports table and answers from it whether a file, its
 * beginning or a longer version of it was imported before. The searches take the facts of a file
 * already read, narrow the records by size and digests in SQL, and go back to the files on disk
 * only for the bytes after the last whole block. A new import passes through begin, which gives
 * the id, and then finish, which sets the written totals; a grown file passes through
 * findContinuable and then extend. The removing functions use that same id to delete the import's
 * rows from the traffic, Denials and CacheHits tables. Apart from undo, the writing functions open
 * no transaction of their own, so their several statements hold together only inside the caller's.
 */
#include "import/ImportLedger.h"

#include "common/CheckedSum.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Transaction.h"
#include "import/ContentDigest.h"
#include "import/FileNames.h"

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <utility>

namespace {

// The order here is a contract with entryOf, which reads by position: id is 0 and log_recv is 15.
// A new column belongs in a later group at the end, never in the middle.
const QString kColumns =
    QStringLiteral("id, target, path, name, file_size, file_mtime, content_size, digest, head_digest, "
                   "imported_at, lines, rows, rows_send, rows_recv, log_send, log_recv");
// Added later: a file opened for reading only may not have them yet.
const QString kLaterColumns = QStringLiteral(", left_out_lines, left_out_bytes, unended_bytes");
// Positions 19 and 20 in entryOf, after the 16 base columns and the three later ones.
const QString kBadColumns = QStringLiteral(", bad_lines, bad_bytes");
// Positions 21 and 22 in entryOf.
const QString kContinuedColumns = QStringLiteral(", continued_at, continuations");
// Positions 23 to 28 in entryOf, which brings a full row to 29 columns.
const QString kOutcomeColumns =
    QStringLiteral(", denied_lines, denied_bytes, denials, denial_bytes, cache_bytes, rules");

// One column stands for its whole group: where unended_bytes is there, left_out_lines and
// left_out_bytes are taken to be there too.
bool hasLaterColumns(Database& db)
{
    return db.hasColumn(QStringLiteral("Imports"), QStringLiteral("unended_bytes"));
}

// Builds the longest column list this database can answer, since naming a missing column would
// make the whole SELECT fail. The groups are tested in the order they are appended, and the first
// one missing ends the list, so a later group is never selected without those before it. That is
// what lets entryOf tell from the column count alone which fields it has.
QString columnsOf(Database& db)
{
    if (!hasLaterColumns(db))
        return kColumns;
    if (!db.hasColumn(QStringLiteral("Imports"), QStringLiteral("bad_sample")))
        return kColumns + kLaterColumns;
    if (!db.hasColumn(QStringLiteral("Imports"), QStringLiteral("continuations")))
        return kColumns + kLaterColumns + kBadColumns;
    if (!db.hasColumn(QStringLiteral("Imports"), QStringLiteral("rules")))
        return kColumns + kLaterColumns + kBadColumns + kContinuedColumns;
    return kColumns + kLaterColumns + kBadColumns + kContinuedColumns + kOutcomeColumns;
}

// The line's head as the ledger keeps it: text, with a control byte and a byte that is no part of a UTF-8
// character written \xNN, so a terminal shows it as it is and nothing in it acts on the terminal.
QString escapedHead(const std::string& head)
{
    QString out;
    // Two upper-case digits with a leading zero, so byte 0x0A becomes \x0A.
    const auto hex = [&out](unsigned char c) {
        out += QStringLiteral("\\x") + QStringLiteral("%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
    };
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    const std::size_t n = head.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // Tab and line feed are escaped here as well, and sampleText depends on it: it uses those
        // two characters as separators.
        if (c < 0x20 || c == 0x7F) {
            hex(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += QLatin1Char(static_cast<char>(c));
            ++i;
            continue;
        }
        // A whole, shortest-form character of 2 to 4 bytes, no surrogate and not past U+10FFFF.
        std::size_t length = 0;
        // The lead byte gives the length and the top bits of the code. C0 and C1 are left out
        // because they could only start an overlong form, and F5 and above because they would pass
        // U+10FFFF; for these, and for a stray continuation byte, length stays 0.
        char32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        }
        // A character cut off by the end of the head counts as broken, and this test also keeps
        // the loop below from reading past the buffer.
        bool whole = length > 0 && i + length <= n;
        for (std::size_t k = 1; whole && k < length; ++k) {
            // Each continuation byte must look like 10xxxxxx and adds six bits. For C3 A9 the code
            // starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
            whole = (p[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte alone cannot rule out every bad form: E0 80 80 has the right shape but
        // decodes to 0, below the 0x800 that needs three bytes, and ED A0 80 decodes to the
        // surrogate D800.
        if (whole && ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                      (length == 4 && (code < 0x10000 || code > 0x10FFFF))))
            whole = false;
        if (!whole) {
            // Only the one byte is escaped and the scan goes on at the next, so a good character
            // straight after a broken lead byte is still kept as text.
            hex(c);
            ++i;
            continue;
        }
        // C1 controls are controls too.
        if (code >= 0x80 && code <= 0x9F) {
            // All bytes of the character are escaped, not its code: U+0085 is written \xC2\x85.
            for (std::size_t k = 0; k < length; ++k)
                hex(p[i + k]);
        } else {
            out += QString::fromUtf8(head.data() + i, static_cast<qsizetype>(length));
        }
        i += length;
    }
    return out;
}

// One line per bad line, as number, tab, escaped head and line feed. badLines splits this text
// again and extend counts its line feeds, so the three must change together.
QString sampleText(const std::vector<ImportStats::BadLine>& sample)
{
    QString out;
    for (const ImportStats::BadLine& b : sample)
        out += QString::number(b.line) + QLatin1Char('\t') + escapedHead(b.head) + QLatin1Char('\n');
    return out;
}

// Reads a row by position, in the order of the column constants. The counts 19, 21, 23 and 29 are
// the lengths of the lists columnsOf can return, and fields of a missing group keep their
// defaults. selectWith adds one column at the end; as each group has at least two, that extra one
// never reaches the next threshold (16 + 1 is still below 19).
LedgerEntry entryOf(const Statement& s)
{
    LedgerEntry e;
    e.id = s.int64(0);
    e.table = s.text(1);
    e.path = s.text(2);
    e.name = s.text(3);
    e.fileSize = s.int64(4);
    e.fileModified = s.text(5);
    e.contentSize = s.int64(6);
    e.digest = s.text(7);
    e.head = s.text(8);
    e.importedAt = s.text(9);
    e.lines = s.int64(10);
    e.rows = s.int64(11);
    e.rowsSent = s.int64(12);
    e.rowsReceived = s.int64(13);
    e.logSent = s.int64(14);
    e.logReceived = s.int64(15);
    if (s.columnCount() >= 19) {
        e.leftOutLines = s.int64(16);
        e.leftOutBytes = s.int64(17);
        e.unendedBytes = s.int64(18);
    }
    if (s.columnCount() >= 21) {
        e.badLines = s.int64(19);
        e.badBytes = s.int64(20);
    }
    if (s.columnCount() >= 23) {
        e.continuedAt = s.text(21);
        e.continuations = s.int64(22);
    }
    if (s.columnCount() >= 29) {
        e.deniedLines = s.int64(23);
        e.deniedBytes = s.int64(24);
        e.denials = s.int64(25);
        e.denialBytes = s.int64(26);
        e.cacheBytes = s.int64(27);
        e.rules = s.int64(28);
    }
    return e;
}

// The text in where goes into the statement as it stands and may also carry ORDER BY and LIMIT;
// values belong in params. Without an order clause the order of the result is open.
QVector<LedgerEntry> select(Database& db, const QString& where, const QVariantList& params)
{
    QVector<LedgerEntry> out;
    // A file made before the ledger, opened for reading only, has none: nothing is recorded then.
    if (!db.hasTable(QStringLiteral("Imports")))
        return out;
    const QString columns = columnsOf(db);
    Statement s = db.prepare(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM Imports ") + where);
    s.bindAll(params);
    while (s.step())
        out.push_back(entryOf(s));
    return out;
}

// The records with one more value each, computed by the engine (the digest of a record's last whole block).
QVector<std::pair<LedgerEntry, QString>> selectWith(Database& db, const QString& extra, const QString& where,
                                                    const QVariantList& params)
{
    QVector<std::pair<LedgerEntry, QString>> out;
    if (!db.hasTable(QStringLiteral("Imports")))
        return out;
    const QString columns = columnsOf(db);
    Statement s = db.prepare(QStringLiteral("SELECT ") + columns + QStringLiteral(", ") + extra +
                             QStringLiteral(" FROM Imports ") + where);
    s.bindAll(params);
    // The extra value comes last.
    while (s.step())
        out.push_back({entryOf(s), s.text(s.columnCount() - 1)});
    return out;
}

// Both sizes are part of what is stored: block_digests is read by cutting it into pieces of
// kChars, one per kBlock bytes of content. With another value the recorded strings would be cut in
// the wrong places.
constexpr std::int64_t kBlock = ContentDigest::kBlock;
constexpr int kChars = ContentDigest::kDigestChars;
// Records of small files compared byte by byte, newest first: enough for any real folder of logs.
constexpr int kMostCompared = 100;

// A file's content as the ledger or the read knows it.
struct Content
{
    QString path;
    std::int64_t fileSize = 0;
    QString modified;
    std::int64_t size = 0;
};

// The two overloads bring a file just read and a recorded one to the same form, so startsTheOther
// can take either of them as the shorter.
Content contentOf(const QString& path, const FileFacts& facts)
{
    return {path, facts.fileSize, facts.fileModified, facts.contentSize};
}

Content contentOf(const LedgerEntry& e)
{
    return {e.path, e.fileSize, e.fileModified, e.contentSize};
}

// The digest of the first n blocks, from the digests of a file's blocks; empty where it has fewer.
QString blockDigest(const QString& blocks, std::int64_t n)
{
    // Digests lie end to end, kChars each, so the one for n = 3 starts at 2 * kChars. Asking for
    // no blocks gives an empty string as well, so callers handle a content shorter than one block
    // separately.
    if (n <= 0 || blocks.size() < n * kChars)
        return QString();
    return blocks.mid(static_cast<qsizetype>(n - 1) * kChars, kChars);
}

// Bytes of a content read again from its file, where the file is still as it was seen (same size and
// modification time) and holds its content as it stands (not compressed).
std::optional<QByteArray> contentBytes(const Content& c, std::int64_t offset, std::int64_t length)
{
    const FileNames::Status status = FileNames::status(c.path);
    // Bytes from a file changed since it was recorded would say nothing about the recorded
    // content, so size and modification time must both still match before it is opened.
    if (!status.exists || !status.regular || status.size != c.fileSize || FileFacts::modifiedOf(c.path) != c.modified)
        return std::nullopt;
    QFile f;
    if (!FileNames::openForReading(f, c.path, QIODevice::ReadOnly))
        return std::nullopt;
    // 1F 8B is the gzip signature. Offsets count bytes of the content, which in a compressed file
    // are not the offsets in the file.
    if (f.read(2) == QByteArray("\x1f\x8b", 2) || !f.seek(offset))
        return std::nullopt;
    QByteArray bytes = f.read(length);
    // A short read is no answer at all, rather than a shorter piece that would then compare as
    // different.
    if (bytes.size() != length)
        return std::nullopt;
    return bytes;
}

// Whether the shorter content is the start of the longer, their digests of the shorter's whole blocks
// being equal (or it having none): the bytes past them are compared where both files still lie as
// they were; where one is gone, changed or compressed, the whole blocks decide.
bool startsTheOther(const Content& shorter, const Content& longer)
{
    // A content of two blocks and 10 bytes has whole = 2 and rest = 10, and those 10 bytes are
    // read at offset 2 * kBlock in both files. The digests of the whole blocks are not looked at
    // here: the caller must have compared them already.
    const std::int64_t whole = shorter.size / kBlock;
    const std::int64_t rest = shorter.size - whole * kBlock;
    // With nothing past the blocks the digests have settled it. Size 0 also lands here and gives
    // false, so an empty content is not the start of anything.
    if (rest == 0)
        return whole > 0;
    const auto mine = contentBytes(shorter, whole * kBlock, rest);
    const auto theirs = mine ? contentBytes(longer, whole * kBlock, rest) : std::nullopt;
    if (mine && theirs)
        return *mine == *theirs;
    // Without the bytes to compare, a content under one block has no evidence at all and is not
    // taken as a match.
    return whole > 0;
}

// Which record this is depends on the query's order; most callers sort by id descending to get the
// newest.
std::optional<LedgerEntry> first(const QVector<LedgerEntry>& list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list.front();
}

} // namespace

QString LedgerEntry::shownTime() const
{
    // begin stores the time in UTC, and it is turned to local time only for showing. A value that
    // does not parse is shown as it is stored.
    QDateTime t = QDateTime::fromString(importedAt, Qt::ISODate);
    if (!t.isValid())
        return importedAt;
    return t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString LedgerEntry::shownContinuedTime() const
{
    QDateTime t = QDateTime::fromString(continuedAt, Qt::ISODate);
    if (!t.isValid())
        return continuedAt;
    return t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

namespace ImportLedger {

// The content lengths recorded for the table. findGrown looks in FileFacts::marked for digests at
// exactly these lengths. Empty contents are left out, since they would be the start of every file.
// A length occurs once per record, so there may be duplicates.
std::vector<std::int64_t> sizes(Database& db, TargetTable table)
{
    std::vector<std::int64_t> out;
    for (const LedgerEntry& e :
         select(db, QStringLiteral("WHERE target = ?1 AND content_size > 0"), {tableName(table)}))
        out.push_back(e.contentSize);
    return out;
}

// Size and digest must both agree, and the file's name plays no part, so a renamed copy is found
// too. Where the same content was imported more than once, the newest record is returned.
std::optional<LedgerEntry> findSame(Database& db, TargetTable table, const FileFacts& facts)
{
    return first(select(db, QStringLiteral("WHERE target = ?1 AND content_size = ?2 AND digest = ?3 ORDER BY id DESC"),
                        {tableName(table), QVariant::fromValue(facts.contentSize), facts.digest}));
}

// Looks for a recorded import whose content is the beginning of this longer file. The first pass
// uses the digests taken during the read at the recorded lengths; the second covers records whose
// length was not marked then. Both go from the longest content down, so for a file of 500 bytes
// with records of 100 and 300 the one of 300 is tried first, which leaves the least new content.
std::optional<LedgerEntry> findGrown(Database& db, TargetTable table, const QString& path, const FileFacts& facts)
{
    const QVector<LedgerEntry> shorter =
        select(db,
               QStringLiteral("WHERE target = ?1 AND content_size > 0 AND content_size < ?2 "
                              "ORDER BY content_size DESC, id DESC"),
               {tableName(table), QVariant::fromValue(facts.contentSize)});
    for (const LedgerEntry& e : shorter) {
        // The head first: the digests of the first min(size, 64 KiB) bytes must agree.
        const std::int64_t headLength = std::min(e.contentSize, ContentDigest::kHead);
        const auto head = facts.marked.find(headLength);
        if (head == facts.marked.end() || head->second != e.head)
            continue;
        // The digest of this file's first contentSize bytes, set against the digest of the whole
        // recorded content: equal means the file begins with it.
        const auto whole = facts.marked.find(e.contentSize);
        if (whole != facts.marked.end() && whole->second == e.digest)
            return e;
    }
    // A record the read did not know of (another program committed it meanwhile): its whole blocks and
    // the bytes past them.
    const auto unmarked =
        selectWith(db,
                   QStringLiteral("substr(block_digests, CAST(content_size / %1 AS INTEGER) * %2 - %3, %2)")
                       .arg(kBlock)
                       .arg(kChars)
                       .arg(kChars - 1),
                   QStringLiteral("WHERE target = ?1 AND content_size > 0 AND content_size < ?2 "
                                  "ORDER BY content_size DESC, id DESC"),
                   {tableName(table), QVariant::fromValue(facts.contentSize)});
    const Content mine = contentOf(path, facts);
    int compared = 0;
    for (const auto& [e, last] : unmarked) {
        // A marked length was already decided by the first pass.
        if (facts.marked.count(e.contentSize))
            continue;
        const std::int64_t whole = e.contentSize / kBlock;
        // The SQL cuts out the digest of the record's last whole block: with digests of 10
        // characters, three blocks give position 3 * 10 - 9 = 21, counted from 1. It must equal
        // this file's digest for the same number of blocks. A record under one block has no such
        // digest and goes straight to the byte comparison, which opens files, so only the first
        // kMostCompared of these are tried.
        if (whole > 0 ? last.isEmpty() || last != blockDigest(facts.blocks, whole) : ++compared > kMostCompared)
            continue;
        if (startsTheOther(contentOf(e), mine))
            return e;
    }
    return std::nullopt;
}

// The reverse of findGrown: this file is the shorter one, and a record whose content begins with
// it is sought. SQL compares the digest of this file's last whole block, and startsTheOther
// settles the bytes after it.
std::optional<LedgerEntry> findStartOf(Database& db, TargetTable table, const QString& path, const FileFacts& facts)
{
    if (facts.contentSize <= 0)
        return std::nullopt;
    const std::int64_t whole = facts.contentSize / kBlock;
    QString where = QStringLiteral("WHERE target = ?1 AND content_size > ?2");
    QVariantList params{tableName(table), QVariant::fromValue(facts.contentSize)};
    if (whole > 0) {
        const QString last = blockDigest(facts.blocks, whole);
        if (last.isEmpty())
            return std::nullopt;
        where += QStringLiteral(" AND substr(block_digests, ?3, %1) = ?4").arg(kChars);
        // substr counts from 1, so for three whole blocks the digest starts at 2 * kChars + 1.
        params << QVariant::fromValue((whole - 1) * kChars + 1) << last;
    }
    // The first 64 KiB of both agree, where this file has them.
    const auto head = facts.marked.find(ContentDigest::kHead);
    // A file under 64 KiB has no digest of that length, and the record's head_digest may cover
    // more bytes than the file has, so the test is left out. The placeholder takes the next free
    // number: ?3 without whole blocks, ?5 with them.
    if (head != facts.marked.end()) {
        where += QStringLiteral(" AND head_digest = ?%1").arg(params.size() + 1);
        params << head->second;
    }
    where += QStringLiteral(" ORDER BY id DESC LIMIT %1").arg(kMostCompared);
    const Content mine = contentOf(path, facts);
    for (const LedgerEntry& e : select(db, where, params)) {
        if (startsTheOther(mine, contentOf(e)))
            return e;
    }
    return std::nullopt;
}

// Goes by name, size and modification time alone, so it needs neither the content nor a digest.
std::optional<LedgerEntry> findByFile(Database& db, TargetTable table, const QString& path, std::int64_t fileSize,
                                      const QString& fileModified)
{
    // The ledger keeps the path as it was given, which for the command line may be relative or reach the
    // folder another way; a file of the same name, size and modification time (to the millisecond) is the
    // same file, though one under the very path given comes first.
    return first(
        select(db,
               QStringLiteral("WHERE target = ?1 AND file_size = ?3 AND file_mtime = ?4 AND (path = ?2 OR name = ?5) "
                              "ORDER BY path = ?2 DESC, id DESC"),
               {tableName(table), path, QVariant::fromValue(fileSize), fileModified, QFileInfo(path).fileName()}));
}

// The refusals and the cache's bytes an import read and wrote, added into its record.
void addOutcomes(Database& db, std::int64_t id, const ImportStats& s)
{
    // Adds instead of setting, which serves both callers: finish, for a record that begin has just
    // made, and extend, for one that already holds earlier amounts. A second call for the same
    // part would count it twice.
    db.Execute(
        QStringLiteral("UPDATE Imports SET denied_lines = denied_lines + ?2, denied_bytes = denied_bytes + ?3, "
                       "denials = denials + ?4, denial_bytes = denial_bytes + ?5, cache_bytes = cache_bytes + ?6 "
                       "WHERE id = ?1"),
        {QVariant::fromValue(id), QVariant::fromValue(s.deniedLines), QVariant::fromValue(s.deniedBytes),
         QVariant::fromValue(s.denials), QVariant::fromValue(s.denialBytes), QVariant::fromValue(s.cacheBytes)});
}

std::optional<LedgerEntry> find(Database& db, std::int64_t id)
{
    return first(select(db, QStringLiteral("WHERE id = ?1"), {QVariant::fromValue(id)}));
}

QVector<LedgerEntry> all(Database& db)
{
    return select(db, QStringLiteral("ORDER BY id"), {});
}

// Makes the record before the import's totals are known and returns its id, which the import's
// rows carry as import_id. The row counts and the refusal and cache columns are not given here;
// finish fills them and replaces lines with the count from the writing.
std::int64_t begin(Database& db, TargetTable table, const QString& path, const FileFacts& facts,
                   const ImportStats& read)
{
    return db.insertReturningId(
        QStringLiteral(
            "INSERT INTO Imports (target, path, name, file_size, file_mtime, content_size, digest, "
            "head_digest, imported_at, lines, log_send, log_recv, left_out_lines, left_out_bytes, "
            "unended_bytes, block_digests, bad_lines, bad_bytes, bad_sample, digest_state, tail_digest, layout, "
            "time_zone) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19, ?20, ?21, ?22, ?23)"),
        {tableName(table),
         path,
         QFileInfo(path).fileName(),
         QVariant::fromValue(facts.fileSize),
         facts.fileModified,
         QVariant::fromValue(facts.contentSize),
         facts.digest,
         facts.head,
         QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
         QVariant::fromValue(read.lines),
         QVariant::fromValue(read.sentBytes),
         QVariant::fromValue(read.receivedBytes),
         QVariant::fromValue(read.leftOutLines),
         QVariant::fromValue(read.leftOutBytes),
         QVariant::fromValue(read.unendedBytes),
         facts.blocks,
         QVariant::fromValue(read.badLines),
         QVariant::fromValue(read.badBytes),
         sampleText(read.badSample),
         facts.state,
         facts.tail,
         QString::fromStdString(facts.layout),
         facts.timeZone});
}

// Considers only the newest record under exactly this path; if that one does not suit, older ones
// are not tried. Whether the file still begins with the recorded content is not checked here: the
// digests and the saved state are handed to the caller for that.
std::optional<Continuable> findContinuable(Database& db, TargetTable table, const QString& path)
{
    if (!db.hasTable(QStringLiteral("Imports")) ||
        !db.hasColumn(QStringLiteral("Imports"), QStringLiteral("continuations")))
        return std::nullopt;
    const std::optional<LedgerEntry> e =
        first(select(db, QStringLiteral("WHERE target = ?1 AND path = ?2 ORDER BY id DESC"), {tableName(table), path}));
    if (!e)
        return std::nullopt;
    // These columns are not part of LedgerEntry, so they are read by a second query. The record
    // may be gone by then, which gives the same answer as having found none.
    Statement s = db.prepare(QStringLiteral(
        "SELECT digest_state, tail_digest, layout, time_zone, block_digests, bad_sample FROM Imports WHERE id = ?1"));
    s.bind(1, e->id);
    if (!s.step())
        return std::nullopt;
    Continuable c;
    c.entry = *e;
    c.from.id = e->id;
    c.from.contentSize = e->contentSize;
    c.from.lines = e->lines;
    c.from.badLines = e->badLines;
    c.from.state = s.text(0);
    c.tail = s.text(1);
    c.from.layout = s.text(2).toStdString();
    c.timeZone = s.text(3);
    c.from.head = e->head;
    c.from.blocks = s.text(4);
    c.badSample = s.text(5);
    return c;
}

// Brings a record up to date after the new part of its file was read. Counts of lines, rows and
// bytes are added to, while what describes the file as a whole (size, digests, state, layout) is
// replaced. unended_bytes is replaced as well, because only the present end of the file can be
// unended. time_zone stays as begin wrote it.
bool extend(Database& db, const Continuable& from, const FileFacts& facts, const ImportStats& added)
{
    // The sample keeps the file's first bad lines: the earlier ones, then the new ones while there is room.
    QString sample = from.badSample;
    const auto kept = static_cast<std::size_t>(sample.count(QLatin1Char('\n')));
    if (kept < ImportStats::kBadSampleLines) {
        std::vector<ImportStats::BadLine> more = added.badSample;
        // min keeps resize from growing the list, which would add empty entries. With 3 lines
        // kept, at most kBadSampleLines - 3 are added.
        more.resize(std::min(more.size(), ImportStats::kBadSampleLines - kept));
        sample += sampleText(more);
    }
    db.Execute(
        QStringLiteral(
            "UPDATE Imports SET file_size = ?3, file_mtime = ?4, content_size = ?5, digest = ?6, head_digest = ?7, "
            "lines = lines + ?8, rows = rows + ?9, rows_send = rows_send + ?10, rows_recv = rows_recv + ?11, "
            "log_send = log_send + ?12, log_recv = log_recv + ?13, left_out_lines = left_out_lines + ?14, "
            "left_out_bytes = left_out_bytes + ?15, unended_bytes = ?16, block_digests = ?17, "
            "bad_lines = bad_lines + ?18, bad_bytes = bad_bytes + ?19, bad_sample = ?20, digest_state = ?21, "
            "tail_digest = ?22, layout = ?23, continued_at = ?24, continuations = continuations + 1 "
            "WHERE id = ?1 AND content_size = ?2"),
        {QVariant::fromValue(from.entry.id),
         QVariant::fromValue(from.entry.contentSize),
         QVariant::fromValue(facts.fileSize),
         facts.fileModified,
         QVariant::fromValue(facts.contentSize),
         facts.digest,
         facts.head,
         QVariant::fromValue(added.lines),
         QVariant::fromValue(added.rowsAdded),
         QVariant::fromValue(added.rowsSent),
         QVariant::fromValue(added.rowsReceived),
         QVariant::fromValue(added.sentBytes),
         QVariant::fromValue(added.receivedBytes),
         QVariant::fromValue(added.leftOutLines),
         QVariant::fromValue(added.leftOutBytes),
         QVariant::fromValue(added.unendedBytes),
         facts.blocks,
         QVariant::fromValue(added.badLines),
         QVariant::fromValue(added.badBytes),
         sample,
         facts.state,
         facts.tail,
         QString::fromStdString(facts.layout),
         QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
    // The update matches only while the record still has the content size it was continued from.
    // If it was removed or extended meanwhile, no row changes and the caller gets false. The count
    // must be read before addOutcomes runs an update of its own.
    if (db.changes() != 1)
        return false;
    addOutcomes(db, from.entry.id, added);
    return true;
}

// Reads back what sampleText wrote. An unknown id and a database without the column both give an
// empty list.
QVector<BadLineEntry> badLines(Database& db, std::int64_t id)
{
    QVector<BadLineEntry> out;
    if (!db.hasTable(QStringLiteral("Imports")) ||
        !db.hasColumn(QStringLiteral("Imports"), QStringLiteral("bad_sample")))
        return out;
    Statement s = db.prepare(QStringLiteral("SELECT bad_sample FROM Imports WHERE id = ?1"));
    s.bind(1, id);
    if (!s.step())
        return out;
    for (const QString& line : s.text(0).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab > 0)
            out.push_back({line.left(tab).toLongLong(), line.mid(tab + 1)});
    }
    return out;
}

// Completes the record made by begin. lines and the row totals are set, but the outcomes are
// added, so this must run once per import.
void finish(Database& db, std::int64_t id, const ImportStats& written)
{
    db.Execute(QStringLiteral("UPDATE Imports SET lines = ?2, rows = ?3, rows_send = ?4, rows_recv = ?5 WHERE id = ?1"),
               {QVariant::fromValue(id), QVariant::fromValue(written.lines), QVariant::fromValue(written.rowsAdded),
                QVariant::fromValue(written.rowsSent), QVariant::fromValue(written.rowsReceived)});
    addOutcomes(db, id, written);
    db.Execute(QStringLiteral("UPDATE Imports SET rules = %1 WHERE id = ?1").arg(kRules), {QVariant::fromValue(id)});
}

std::int64_t remove(Database& db, const LedgerEntry& entry)
{
    // The table's name comes from the record, so it is checked against the two the program knows.
    const QString table = entry.table == QLatin1String("Tmp") ? QStringLiteral("Tmp") : QStringLiteral("Traf");
    db.Execute(QStringLiteral("DELETE FROM %1 WHERE import_id = ?1").arg(table), {QVariant::fromValue(entry.id)});
    // Taken at once, because the deletes below would replace the count. The number returned is
    // therefore of traffic rows alone, without Denials and CacheHits.
    const std::int64_t rows = db.changes();
    for (const char* outcomes : {"Denials", "CacheHits"})
        db.Execute(QStringLiteral("DELETE FROM %1 WHERE import_id = ?1").arg(QLatin1String(outcomes)),
                   {QVariant::fromValue(entry.id)});
    db.Execute(QStringLiteral("DELETE FROM Imports WHERE id = ?1"), {QVariant::fromValue(entry.id)});
    return rows;
}

// Removes all the given imports or none. An id with no record ends the call before the commit,
// with undone emptied and unknownId naming it. An id given twice has the same effect: in 4, 9, 4
// the second 4 is no longer found.
UndoResult undo(Database& db, const QVector<std::int64_t>& ids)
{
    db.requireWritable();
    UndoResult result;
    // The lock of each table the records name, looked up first; the records are found again under it.
    WriteTables tables{};
    for (const std::int64_t id : ids)
        if (const std::optional<LedgerEntry> e = find(db, id))
            tables = tables | writeTables(e->table == QLatin1String("Tmp") ? TargetTable::Tmp : TargetTable::Traf);
    // When no id was found there is no table to lock, so Traf stands in; the loop then reports the
    // first unknown id, or for an empty list there is nothing to do.
    Transaction tx(db, tables == WriteTables{} ? WriteTables::Traf : tables);
    for (const std::int64_t id : ids) {
        // Looked up again because the record may have changed or gone between the first lookup and
        // the lock.
        const std::optional<LedgerEntry> e = find(db, id);
        if (!e) {
            result.undone.clear();
            result.unknownId = id;
            return result;
        }
        result.undone.push_back({*e, remove(db, *e)});
    }
    tx.commit();
    return result;
}

// Clears the ledger's side of a table: the outcomes and the records. The traffic rows themselves
// are not touched. The outcomes must go first, since the subquery finds them through the records
// deleted after.
void forgetTable(Database& db, TargetTable table)
{
    for (const char* outcomes : {"Denials", "CacheHits"})
        db.Execute(QStringLiteral("DELETE FROM %1 WHERE import_id IN (SELECT id FROM Imports WHERE target = ?1)")
                       .arg(QLatin1String(outcomes)),
                   {tableName(table)});
    db.Execute(QStringLiteral("DELETE FROM Imports WHERE target = ?1"), {tableName(table)});
}

// Makes the records' row counts and byte sums agree with the rows now in the table. The name is
// both put into the SQL text and compared with target, so it must be a table name spelled as the
// ledger stores it. The log_ columns keep what was read from the log. Setting all to 0 first
// matters for records with no rows left, as they get no entry in byImport.
void recount(Database& db, const QString& table)
{
    // One pass over the table for all records, rather than one per record.
    db.Execute(QStringLiteral("UPDATE Imports SET rows = 0, rows_send = 0, rows_recv = 0 WHERE target = ?1"), {table});
    // Summed here, as every other sum of bytes is, so a sum past 64 bits fails the same way on any engine.
    struct Sums
    {
        std::int64_t rows = 0;
        std::int64_t send = 0;
        std::int64_t recv = 0;
    };
    std::map<std::int64_t, Sums> byImport;
    // Rows without an import_id belong to no record and are left out of the sums.
    Statement rows =
        db.prepare(QStringLiteral("SELECT import_id, send, recv FROM %1 WHERE import_id IS NOT NULL").arg(table));
    while (rows.step()) {
        Sums& s = byImport[rows.int64(0)];
        ++s.rows;
        if (!CheckedSum::addPair(s.send, s.recv, rows.int64(1), rows.int64(2)))
            throw DbError(DbCode::Error, QStringLiteral("integer overflow"));
    }
    Statement set = db.prepare(
        QStringLiteral("UPDATE Imports SET rows = ?2, rows_send = ?3, rows_recv = ?4 WHERE id = ?1 AND target = ?5"));
    for (const auto& [id, s] : byImport) {
        // The statement is prepared once and run for each record, so it has to be reset before new
        // values are bound.
        set.reset();
        set.bind(1, id).bind(2, s.rows).bind(3, s.send).bind(4, s.recv).bind(5, table);
        set.run();
    }
    recountOutcomes(db, table);
}

// Does for the refusals and cache bytes what recount does for the traffic rows, and is also run at
// its end. denied_lines and denied_bytes are not recounted. A database without Denials has nothing
// to count, and CacheHits is taken to exist wherever Denials does.
void recountOutcomes(Database& db, const QString& table)
{
    if (!db.hasTable(QStringLiteral("Denials")))
        return;
    db.Execute(QStringLiteral("UPDATE Imports SET denials = 0, denial_bytes = 0, cache_bytes = 0 WHERE target = ?1"),
               {table});
    // What remains is part of sums once checked: no sum passes 64 bits.
    struct Sums
    {
        std::int64_t denials = 0;
        std::int64_t denialBytes = 0;
        std::int64_t cacheBytes = 0;
    };
    std::map<std::int64_t, Sums> byImport;
    // Neither outcome table is filtered by target, so byImport also collects imports of the other
    // table. The target condition in the update below keeps those records unchanged.
    Statement denials = db.prepare(QStringLiteral("SELECT import_id, requests, bytes FROM Denials"));
    while (denials.step()) {
        Sums& s = byImport[denials.int64(0)];
        s.denials += denials.int64(1);
        s.denialBytes += denials.int64(2);
    }
    Statement cached = db.prepare(QStringLiteral("SELECT import_id, bytes FROM CacheHits"));
    while (cached.step())
        byImport[cached.int64(0)].cacheBytes += cached.int64(1);
    Statement set = db.prepare(QStringLiteral(
        "UPDATE Imports SET denials = ?2, denial_bytes = ?3, cache_bytes = ?4 WHERE id = ?1 AND target = ?5"));
    for (const auto& [id, s] : byImport) {
        set.reset();
        set.bind(1, id).bind(2, s.denials).bind(3, s.denialBytes).bind(4, s.cacheBytes).bind(5, table);
        set.run();
    }
}

QString startNote(const QString& path, const LedgerEntry& earlier)
{
    return QStringLiteral("Файл ") + path + QStringLiteral(" совпадает с началом файла ") + earlier.name +
           QStringLiteral(", импортированного ") + earlier.shownTime() + QStringLiteral(", пропущен.");
}

// Gives the part of skippedNote that names the earlier path, or an empty string when that would
// only repeat the file's own.
QString underEarlierName(const QString& path, const LedgerEntry& earlier)
{
    const auto place = [](const QString& p) {
        // Makes two spellings of a path comparable: separators become /, a relative path is taken
        // from the current folder, and "logs/../logs/a.log" shrinks to "logs/a.log". Symbolic
        // links are not followed, so a file reached through one counts as another place.
        return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(p)).absoluteFilePath());
    };
#ifdef Q_OS_WIN
    // File names on Windows are matched without regard to case, so A.LOG and a.log are the same
    // file there.
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (earlier.path.isEmpty())
        return QString();
    // A path recorded as given on a command line is relative to a folder nobody knows now: only its
    // name can be told apart.
    if (QDir::isRelativePath(QDir::fromNativeSeparators(earlier.path))) {
        if (QString::compare(QFileInfo(path).fileName(), QFileInfo(earlier.path).fileName(), cs) == 0)
            return QString();
    } else if (QString::compare(place(path), place(earlier.path), cs) == 0) {
        return QString();
    }
    return QStringLiteral(" под именем ") + QDir::toNativeSeparators(earlier.path);
}

// The count of records is the one kept in the ledger, so it reflects the last finish, extend or
// recount and not a fresh count of the table.
QString skippedNote(const QString& path, const LedgerEntry& earlier)
{
    return QStringLiteral("Файл ") + path + QStringLiteral(" уже импортирован ") + earlier.shownTime() +
           underEarlierName(path, earlier) + QStringLiteral(" (записей: ") + QString::number(earlier.rows) +
           QStringLiteral("), пропущен.");
}

} // namespace ImportLedger
