#pragma once

#include "data/Location.h"
#include "maintenance/Restore.h"

#include <QString>

namespace Maintenance {

// Puts a backup file's contents into a server's database: checks the backup, takes the program's write lock,
// writes the database's current contents into a backup file beside BACKUP (BACKUP.before-restore, .2, .3, …
// where that exists) and names it, then replaces the contents of the program's tables with the backup's in one
// transaction (next ids and logins that fold alike as copy-database), refusing while another session holds
// a lock on one of them. On any refusal or failure the database keeps its contents. Never throws.
RestoreResult restoreServerDatabase(const Location& database, const QString& backup);

} // namespace Maintenance
