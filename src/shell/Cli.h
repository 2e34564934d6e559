#pragma once

// The command line: the same work as the windows, through the same core code, with no window.
namespace Cli {

// True when argv names a verb (or --help / --version), so no window is started.
bool isCommandLine(int argc, char** argv);
int run(int argc, char** argv);

} // namespace Cli
