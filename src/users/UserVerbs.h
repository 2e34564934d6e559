#pragma once

namespace Cli {
struct Context;
}

// kelvora users [--database FILE]: id, login, display name, tab-separated.
// kelvora users --load FILE [--exact] [--dry-run]: people from a CSV, name or group file.
int runUsersVerb(Cli::Context& ctx);
// kelvora groups [--database FILE]: group TAB login, one line per membership.
int runGroupsVerb(Cli::Context& ctx);
// kelvora user add|set-name|remove|merge|unmerge|aliases ...
int runUserVerb(Cli::Context& ctx);
// kelvora group add|remove|add-member|remove-member ...
int runGroupVerb(Cli::Context& ctx);
