#pragma once

#include "data/Location.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>

// What the about box tells of the database file.
struct DatabaseFacts
{
    QString path;
    std::int64_t fileBytes = 0;
    std::int64_t users = 0;
    std::int64_t trafficRows = 0;
    // The first and last day of the main traffic table by the calendar, the two-digit years read
    // as 1969-2068; nothing while it holds no row with a valid day.
    std::optional<QDate> firstDay;
    std::optional<QDate> lastDay;
};

// Reads the facts through a connection of its own, so it can run on a thread of its own while
// the window keeps the program's connection. Throws DbError.
DatabaseFacts readDatabaseFacts(const Location& database);
