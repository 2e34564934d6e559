/*
 * Adds one to a stored number and reads it back; both functions look for the table first, so a
 * read without it gives -1 and a raise does nothing.
 */
#include "data/ChangeCounter.h"

#include "data/Database.h"

namespace ChangeCounter {

namespace {

const QString kTable = QStringLiteral("Changes");

} // namespace

void raise(Database& db)
{
    if (db.hasTable(kTable))
        db.Execute(QStringLiteral("UPDATE Changes SET counter = counter + 1 WHERE id = 1"));
}

std::int64_t read(Database& db)
{
    if (!db.hasTable(kTable))
        return -1;
    Statement counter = db.prepare(QStringLiteral("SELECT counter FROM Changes WHERE id = 1"));
    return counter.step() ? counter.int64(0) : -1;
}

} // namespace ChangeCounter
