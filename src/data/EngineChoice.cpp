// The one place that picks an engine: a location that names a server is PostgreSQL's, any other a file.

#include "data/Engine.h"

#include "data/Location.h"
#include "data/pg/PgServerEngine.h"
#include "data/sqlite/SqliteEngine.h"

std::unique_ptr<Engine> makeEngine(const Location& location)
{
    if (location.heldInFile())
        return std::make_unique<SqliteEngine>();
    return std::make_unique<PgServerEngine>();
}
