#pragma once

namespace Cli {
struct Context;
}

// kelvora users [--database FILE]: id, login, display name, tab-separated.
int runUsersVerb(Cli::Context& ctx);
// kelvora groups [--database FILE]: group TAB login, one line per membership.
int runGroupsVerb(Cli::Context& ctx);
