#pragma once

namespace Cli {
struct Context;
}

// kelvora imports [--database FILE]: the import ledger, tab-separated, newest last; with --bad ID the first bad
// lines skipped in that import, a line each: its number, a Tab and its head as the ledger keeps it.
int runImportsVerb(Cli::Context& ctx);
// kelvora undo-import [--database FILE] ID...: the rows those imports added and their records deleted.
int runUndoImportVerb(Cli::Context& ctx);
