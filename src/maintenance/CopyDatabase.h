#pragma once

#include "data/Location.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

class BulkLoad;
class Database;

namespace Maintenance {

// A copy that was not made, and why, in words for the administrator; nothing was written to the target.
class CopyRefused : public std::runtime_error
{
public:
    explicit CopyRefused(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct CopiedTable
{
    QString table;
    std::int64_t rows = 0;
    // Sent and received bytes of a traffic table's rows (or of the ledger's records); 0 elsewhere.
    std::int64_t send = 0;
    std::int64_t recv = 0;
};

struct CopyResult
{
    // Every table copied, as both sides counted it (they agree, or there would be no result).
    QList<CopiedTable> tables;
    // The lines the verb prints.
    QStringList lines() const;
};

// Copies the whole history of the database at `from` (users, groups, memberships, both traffic tables, the
// ledger, the other logins, and each table's next id) into the empty database at `to`, made where nothing
// is yet, in one transaction of the target. The source is only read, from one committed state. Logins that
// fold to the same key, a target that holds rows, or counts and sums that differ between the two sides are
// refused (CopyRefused) with nothing written; a database failure throws DbError, also with nothing written.
CopyResult copyDatabase(const Location& from, const Location& to);

// The parts of a copy, for a restore that replaces a database's contents: refuses logins of the source that
// fold alike; copies every row and next id into the target's open transaction, whose tables are empty,
// and compares both sides (the source read from one committed state, begun by the caller).
void refuseFoldedTwins(Database& source);
CopyResult copyRowsInto(Database& source, Database& target);
// The same with the target's loading prepared by the caller, before its transaction began.
CopyResult copyRowsInto(Database& source, Database& target, BulkLoad& load);

} // namespace Maintenance
