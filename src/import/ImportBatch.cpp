#include "import/ImportBatch.h"

#include "common/Progress.h"
#include "data/Database.h"
#include "data/Transaction.h"
#include "data/UserDirectory.h"

namespace {

struct ClearOnExit
{
    UserDirectory& users;
    ~ClearOnExit() { users.ClearUserCache(); }
};

} // namespace

BatchResult ImportBatch::run(const QStringList& paths)
{
    ClearOnExit clear{users};
    BatchResult result;
    users.LoadUserCacheForImport();
    const double start = progress.now();
    for (int i = 0; i < paths.size(); ++i) {
        if (fileStarting)
            fileStarting(i, paths[i]);
        const TargetTable target = table ? table() : TargetTable::Traf;
        try {
            Transaction tx(db);
            db.Execute(QStringLiteral("Flash_Tm"));
            ImportStats stats = ImportLogFile(db, users, paths[i], target, progress, options);
            tx.commit();
            result.files.push_back({paths[i], stats});
        } catch (const ImportError& e) {
            // The rollback took the file's new users with it; the directory must not hand out their ids.
            result.error = e;
            break;
        }
    }
    result.seconds = progress.now() - start;
    return result;
}
