#include "import/ImportVerb.h"

#include "shell/Cli.h"

int runImportVerb(Cli::Context&)
{
    throw Cli::UsageError(QStringLiteral("Команда import ещё не готова"));
}
