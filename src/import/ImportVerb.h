#pragma once

namespace Cli {
struct Context;
}

// kelvora import [--temp] [--create] [--database FILE] LOG...
int runImportVerb(Cli::Context& ctx);
