#include "maintenance/DatabaseFacts.h"

#include "data/Connection.h"
#include "data/Statement.h"
#include "common/DayText.h"

#include <QFileInfo>

DatabaseFacts readDatabaseFacts(const Location& database)
{
    DatabaseFacts facts;
    facts.path = database.text();
    Connection db(database, OpenMode::Existing);
    facts.users = db.value(QStringLiteral("SELECT count(*) FROM Users")).toLongLong();
    facts.trafficRows = db.value(QStringLiteral("SELECT count(*) FROM Traf")).toLongLong();
    // The days are texts month first, so their text order is not the calendar's: each distinct
    // day is read and compared as a date. The index on (user_id, dt) holds every day.
    {
        Statement days = db.prepare(QStringLiteral("SELECT DISTINCT dt FROM Traf"));
        while (days.step()) {
            const auto day = DayText::toDate(days.text(0));
            if (!day)
                continue;
            if (!facts.firstDay || *day < *facts.firstDay)
                facts.firstDay = day;
            if (!facts.lastDay || *day > *facts.lastDay)
                facts.lastDay = day;
        }
    }
    db.close();
    facts.fileBytes = QFileInfo(database.text()).size();
    return facts;
}
