#include "MaintenanceFixture.h"

#include "data/Database.h"
#include "data/Transaction.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QStringList>

#include <cstring>

namespace MaintenanceFixture {

void fill(TestDatabase& t, int bloat)
{
    Database& db = t.db();
    Transaction tx(db);
    const int ivanov = t.addUser(QStringLiteral("IVANOV"), QStringLiteral("Иванов Иван"));
    const int petrov = t.addUser(QStringLiteral("PETROV"), QStringLiteral("Петров"));
    const int gone = t.addUser(QStringLiteral("GONE"));
    const int sidorov = t.addUser(QStringLiteral("SIDOROV"));
    const int office = t.addGroup(QStringLiteral("Бухгалтерия"));
    const int empty = t.addGroup(QStringLiteral("Пустая"));
    Q_UNUSED(empty);
    t.addMember(ivanov, office);
    t.addMember(petrov, office);
    for (int i = 0; i < 60; ++i) {
        const QString day = QStringLiteral("01/%1/24").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        t.addTraffic(QStringLiteral("Traf"), i % 2 ? ivanov : petrov, QStringLiteral("site%1.ru").arg(i % 7), i * 1000,
                     i * 50000 + 7, day);
        t.addTraffic(QStringLiteral("Tmp"), sidorov, QStringLiteral("temp%1.ru").arg(i % 3), i, i * 3, day);
    }
    // Rows interleaved with the kept ones and then deleted, so free space is spread over the file.
    if (TestDatabase::onServer()) {
        // The server's own words for the same rows.
        db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) SELECT ?2, "
                                  "format('http://bloat%s.example.com/%s', lpad(i::text, 8, '0'), lpad(i::text, 60, "
                                  "'0')), i, i, '02/01/24' FROM generate_series(1, ?1::bigint) i"),
                   {bloat, gone});
        db.Execute(QStringLiteral("DELETE FROM Traf WHERE url LIKE 'http://bloat%' AND send % 8 <> 0"));
    } else {
        db.Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                                  "INSERT INTO Traf (user_id, url, send, recv, dt) "
                                  "SELECT ?2, printf('http://bloat%08d.example.com/%060d', i, i), i, i, '02/01/24' "
                                  "FROM n"),
                   {bloat, gone});
        db.Execute(QStringLiteral("DELETE * FROM Traf WHERE url LIKE 'http://bloat%' AND rowid % 8 <> 0"));
    }
    db.Execute(QStringLiteral("DELETE * FROM Users WHERE id = ?1"), {gone});
    tx.commit();
}

QString fingerprint(Database& db)
{
    static const char* const queries[] = {
        "SELECT id, name, display FROM Users ORDER BY id",
        "SELECT id, name FROM Groups ORDER BY id",
        "SELECT user_id, group_id FROM Ingroup ORDER BY 1, 2",
        "SELECT user_id, url, dt, SUM(send), SUM(recv), COUNT(*) FROM Traf GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
        "SELECT user_id, url, dt, SUM(send), SUM(recv), COUNT(*) FROM Tmp GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
        "SELECT name, seq FROM sqlite_sequence ORDER BY 1",
        "SELECT type, name, sql FROM sqlite_master ORDER BY 1, 2",
    };
    // The server's catalogue in place of the file's.
    static const char* const serverQueries[] = {
        "SELECT sequencename, last_value FROM pg_sequences WHERE schemaname = current_schema() ORDER BY 1",
        "SELECT table_name, column_name, data_type FROM information_schema.columns "
        "WHERE table_schema = current_schema() ORDER BY 1, 2",
    };
    QStringList out;
    for (const char* query : queries) {
        const char* sql = query;
        if (TestDatabase::onServer() && std::strstr(query, "sqlite_"))
            sql = serverQueries[std::strstr(query, "sqlite_master") ? 1 : 0];
        Statement st = db.prepare(QString::fromLatin1(sql));
        out << QString::fromLatin1(sql);
        while (st.step()) {
            QStringList row;
            for (int c = 0; c < st.columnCount(); ++c)
                row << st.text(c);
            out << row.join(QLatin1Char('|'));
        }
    }
    return out.join(QLatin1Char('\n'));
}

QString fingerprintOf(const QString& path)
{
    Database db;
    db.open(Location(path));
    return fingerprint(db);
}

QByteArray filesOf(const QString& path)
{
    QByteArray all;
    for (const QString& name : {path, path + QStringLiteral("-wal")}) {
        QFile f(name);
        all += name.toUtf8() + ':';
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

QString integrityOf(const QString& path)
{
    Database db;
    db.open(Location(path));
    Statement st = db.prepare(QStringLiteral("PRAGMA integrity_check"));
    QStringList lines;
    while (st.step())
        lines << st.text(0);
    return lines.join(QLatin1Char('\n'));
}

} // namespace MaintenanceFixture
