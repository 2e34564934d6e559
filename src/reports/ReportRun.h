#pragma once

#include "reports/ReportWriters.h"

#include <QString>

class Database;
class QRandomGenerator;
class UserDirectory;
struct Progress;

struct ReportPaths
{
    QString traffic;
    QString sites;
};

// One report run, as "Отчет" and the command line both make it: the user directory is
// reloaded, then the traffic report and the sites report are written into two new files in
// the folder. On a failure the files of the run are removed and the error goes on.
ReportPaths runReport(Database& db, UserDirectory& users, const ReportInput& input, const QString& folder,
                      const Progress& progress, QRandomGenerator* generator = nullptr);

// The message for reports that could not be shown, naming both files.
QString reportsNotOpenedMessage(const ReportPaths& paths);
