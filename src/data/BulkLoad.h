#pragma once

#include <QString>
#include <QStringList>

class Database;

// An empty database being filled with many rows in one transaction: while the rows go in, the plain
// indexes of the big tables are not kept up row by row but made once at the end, from all their rows,
// and a file writes its new pages once rather than first into its write-ahead log. Made before the
// transaction begins; it goes after the transaction ends, committed or not.
class BulkLoad
{
public:
    // Before the transaction; made inside one, it leaves the file's journal as it is. The file's usual wait
    // for other programs' locks is put back.
    explicit BulkLoad(Database& target);
    // After the transaction: the file's write-ahead log is back.
    ~BulkLoad();
    BulkLoad(const BulkLoad&) = delete;
    BulkLoad& operator=(const BulkLoad&) = delete;

    // Inside the transaction, before the rows: the plain (not unique) indexes of `tables` go. On a server the
    // tables, empty, are also emptied anew, so that their rows can be written frozen (see frozen()).
    void dropIndexes(const QStringList& tables);
    // Inside the transaction, after the rows: those indexes are made again, and a server's planner is told
    // of the tables' new contents.
    void makeIndexes();
    // Whether the rows of that table are written frozen: a server then takes them as seen by every later
    // transaction and its pages as all visible, so reading them by the index alone works at once, with no
    // vacuum to wait for.
    bool frozen(const QString& table) const { return m_frozen.contains(table); }

private:
    Database& m_target;
    QStringList m_indexes;
    QStringList m_frozen;
    QString m_journal;
};
