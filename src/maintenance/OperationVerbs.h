#pragma once

namespace Cli {
struct Context;
}

// kelvora create-database [--database FILE]
int runCreateDatabaseVerb(Cli::Context& ctx);
// kelvora backup [--database FILE] TARGET
int runBackupVerb(Cli::Context& ctx);
// kelvora restore [--database FILE] BACKUP
int runRestoreVerb(Cli::Context& ctx);
// kelvora purge --before DAY [--temp] [--dry-run] [--database FILE]
int runPurgeVerb(Cli::Context& ctx);
// kelvora copy-database FROM TO
int runCopyDatabaseVerb(Cli::Context& ctx);
