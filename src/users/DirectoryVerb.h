#pragma once

namespace Cli {
struct Context;
}
namespace DirectorySync {
struct Result;
}

// kelvora directory-sync --ldap URI --base DN [--bind DN --password-file FILE] [--filter F] ...
int runDirectorySyncVerb(Cli::Context& ctx);
// The sync's lines, the logins the directory does not know and the summary, as the verb and the nightly job print them.
void printSyncResult(const Cli::Context& ctx, const DirectorySync::Result& result, bool dryRun);
