#pragma once

#include "data/Database.h"

// A small window with the report index's progress while an open builds it (the first open of a file made
// without it): at the program's start the main window is not shown yet. It comes with the first report and
// goes with the last.
Database::IndexProgress indexProgressWindow();
