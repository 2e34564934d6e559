#pragma once

#include "data/Database.h"
#include "data/UserDirectory.h"

#include <QDate>
#include <QString>

// The program's shared state, made once by main() and handed to the windows by reference.
struct AppState
{
    // Full path of the database file.
    QString databasePath;
    // What the configuration says of lines that do not parse: the import dialog starts at it.
    bool skipBadLines = false;
    int badLinesMax = 100;
    // The database as the subsystems are handed it.
    Location location() const { return Location(databasePath); }
    Database db;
    UserDirectory users{db};

    // The report period's first and last day; null until picked. Each presets the calendar at
    // the next pick of its field.
    QDate PeriodStart;
    QDate PeriodEnd;

    // Which button closed the name entry dialog last.
    bool NameEntryAccepted = false;
};
