#pragma once

#include "data/Database.h"
#include "data/UserDirectory.h"

#include <QDate>
#include <QString>

// The program's shared state, made once by main() and handed to the windows by reference.
struct AppState
{
    // The database, as the command line, the configuration file or the defaults named it.
    Location database;
    // What the configuration says of lines that do not parse: the import dialog starts at it.
    bool skipBadLines = false;
    int badLinesMax = 100;
    Database db;
    UserDirectory users{db};

    // The report period's first and last day; null until picked. Each presets the calendar at
    // the next pick of its field.
    QDate PeriodStart;
    QDate PeriodEnd;

    // Which button closed the name entry dialog last.
    bool NameEntryAccepted = false;
};
