#pragma once

namespace Cli {
struct Context;
}

// kelvora report --from DAY --to DAY (--user LOGIN ... | --group NAME ... | --all-users) [...]
int runReportVerb(Cli::Context& ctx);
