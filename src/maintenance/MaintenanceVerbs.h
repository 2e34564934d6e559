#pragma once

namespace Cli {
struct Context;
}

// kelvora clear-temp [--database FILE]
int runClearTempVerb(Cli::Context& ctx);
// kelvora compact [--database FILE]
int runCompactVerb(Cli::Context& ctx);
