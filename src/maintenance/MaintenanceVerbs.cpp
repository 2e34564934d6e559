#include "maintenance/MaintenanceVerbs.h"

#include "shell/Cli.h"

int runClearTempVerb(Cli::Context&)
{
    throw Cli::UsageError(QStringLiteral("Команда clear-temp ещё не готова"));
}

int runCompactVerb(Cli::Context&)
{
    throw Cli::UsageError(QStringLiteral("Команда compact ещё не готова"));
}
