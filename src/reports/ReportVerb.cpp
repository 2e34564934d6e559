#include "reports/ReportVerb.h"

#include "shell/Cli.h"

int runReportVerb(Cli::Context&)
{
    throw Cli::UsageError(QStringLiteral("Команда report ещё не готова"));
}
