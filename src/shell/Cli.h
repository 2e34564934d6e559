#pragma once

#include <QStringList>

// The command line: the same work as the windows, through the same core code, with no window.
namespace Cli {

// True when argv names a verb (or --help / --version) after any --config FILE and --database FILE, so no
// window is started.
bool isCommandLine(int argc, char** argv);
// The arguments after the program's name, as the files they name are spelt.
QStringList arguments(int argc, char** argv);
int run(int argc, char** argv);

} // namespace Cli
