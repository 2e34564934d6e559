#pragma once

class Database;

namespace TableLocks {

// Empties the program's tables (all but the stored queries and the change counter) inside the open
// transaction. On a server it first takes them from every other session, and refuses at once (DbError)
// while another session holds a lock on one of them, a reader's too; a file's transaction holds its
// write lock already.
void emptyProgramTables(Database& db);

} // namespace TableLocks
