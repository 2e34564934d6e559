#pragma once

#include "data/Database.h"
#include "data/UserDirectory.h"

#include <QString>

#include <cstdint>

// The program's shared state, made once by main() and handed to the windows by reference.
struct AppState
{
    // Full path of the database file.
    QString databasePath;
    Database db;
    UserDirectory users{db};

    // The report period as the date fields show it, and its days as serials
    // (days since 30 December 1899) that preset the calendar at the next pick.
    QString PeriodStart;
    QString PeriodEnd;
    std::int32_t PeriodStartDay = 0;
    std::int32_t PeriodEndDay = 0;

    // Which button closed the name entry dialog last.
    bool NameEntryAccepted = false;
};
