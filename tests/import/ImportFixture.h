#pragma once

#include "common/Progress.h"
#include "common/TargetTable.h"
#include "data/Database.h"
#include "data/Statement.h"
#include "data/UserDirectory.h"
#include "import/ImportBatch.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <tuple>

// What the import tests share: the rows a table holds, a file written whole, and a batch over a
// test's database with what it noted kept.

using Row = std::tuple<QString, QString, qint64, qint64, QString>; // login, site, send, recv, day

// The table's rows by login, sorted, so that two imports compare whatever order they wrote in.
inline QList<Row> storedRows(Database& db, const QString& table = QStringLiteral("Traf"))
{
    Statement rs = db.prepare(QStringLiteral("SELECT u.name, t.url, t.send, t.recv, t.dt FROM %1 t "
                                             "JOIN Users u ON u.id = t.user_id")
                                  .arg(table));
    QList<Row> rows;
    while (rs.step())
        rows.append({rs.text(0), rs.text(1), rs.int64(2), rs.int64(3), rs.text(4)});
    std::sort(rows.begin(), rows.end());
    return rows;
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

// An import batch as the dialog and the command line run it, into `target`, without questions
// unless the test sets them.
struct Batch
{
    Database& db;
    UserDirectory users{db};
    Progress progress;
    TargetTable target = TargetTable::Traf;
    QStringList notes;
    ImportBatch batch{db, users, progress, [this] { return target; }, {}, {}};

    explicit Batch(Database& d) : db(d)
    {
        batch.note = [this](const QString& text) { notes << text; };
    }
    BatchResult run(const QStringList& paths) { return batch.run(paths); }
};

// What a batch says of a file with a bad line: that file is not in, and the batch stops there.
inline QString badLineMessage(const QString& path, int line, const QString& what)
{
    return QStringLiteral("Ошибка в файле ") + path + QStringLiteral(", строка ") + QString::number(line) +
           QStringLiteral(": ") + what + QStringLiteral(".\r\nФайл не импортирован, импорт остановлен.");
}
