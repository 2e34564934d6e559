#pragma once

#include <QString>

// The program's version, as "--version" and the about box show it and the package bears it: the VERSION
// file's, with the commit's time and hash for a build of any commit other than that release's.
QString programVersion();
