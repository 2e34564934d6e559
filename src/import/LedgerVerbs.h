#pragma once

namespace Cli {
struct Context;
}

// kelvora imports [--database FILE]: the import ledger, tab-separated, newest last.
int runImportsVerb(Cli::Context& ctx);
// kelvora undo-import [--database FILE] ID...: the rows those imports added and their records deleted.
int runUndoImportVerb(Cli::Context& ctx);
