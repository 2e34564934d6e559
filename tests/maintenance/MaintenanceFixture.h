#pragma once

#include <QByteArray>
#include <QString>

class Database;
class TestDatabase;

namespace MaintenanceFixture {

// Users, groups, members and traffic in both tables, plus `bloat` rows of traffic that are
// deleted again, so the file holds free pages that a compaction gives back.
void fill(TestDatabase& t, int bloat);

// Everything a report or the user list could show, as one text: users, groups, members,
// traffic sums per user, site and day of both tables, the id counters.
QString fingerprint(Database& db);
QString fingerprintOf(const QString& path);

// The database file and its write-ahead log, byte for byte.
QByteArray filesOf(const QString& path);

// What the engine says of the file's consistency ("ok" when sound).
QString integrityOf(const QString& path);

} // namespace MaintenanceFixture
