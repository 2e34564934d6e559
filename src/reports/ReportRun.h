#pragma once

#include "reports/ReportFiles.h"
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
    // Only when the options ask for them.
    QString summary;
    QStringList csv;
};

// One report run, as "Отчет" and the command line both make it: the user directory is
// reloaded, then the traffic report and the sites report are written into two new files in
// the folder, and the summary and the CSV copies beside them if asked for. On a failure the files of the run are
// removed and the error goes on.
// With a naming the files get its names ("траффик_…", "сайты_…", "сводка_…") and appear only once all
// are written.
ReportPaths runReport(Database& db, UserDirectory& users, const ReportInput& input, const QString& folder,
                      const Progress& progress, QRandomGenerator* generator = nullptr,
                      const ReportFiles::ReportNaming& naming = {});

// The message for reports that could not be shown, naming their files.
QString reportsNotOpenedMessage(const ReportPaths& paths);
// Said where none was tried: the program runs as root, for whom the usual browsers do not start.
QString reportsNotOpenedForRootMessage(const ReportPaths& paths);
