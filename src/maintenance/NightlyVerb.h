#pragma once

namespace Cli {
struct Context;
}

// kelvora nightly [--config FILE] [--database FILE]: the scheduled job. Imports the configuration's logs,
// oldest first, makes a backup and removes the job's old ones, and purges the traffic the configuration
// no longer keeps, one line per step on standard output. Exit status 1 when any step failed.
int runNightlyVerb(Cli::Context& ctx);
