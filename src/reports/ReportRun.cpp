#include "reports/ReportRun.h"

#include "data/UserDirectory.h"
#include "reports/ReportFiles.h"

#include <QFile>

#include <stdexcept>

namespace {

void finish(ReportText& out, ReportFiles::NewFile& made)
{
    out.flush();
    if (!made.file->flush())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл отчета %1: %2")
                                     .arg(made.path, made.file->errorString())
                                     .toStdString());
    made.file->close();
}

} // namespace

ReportPaths runReport(Database& db, UserDirectory& users, const ReportInput& input, const QString& folder,
                      const Progress& progress, QRandomGenerator* generator)
{
    users.LoadUserCache();
    ReportFiles::NewFile traffic = ReportFiles::MakeReportPath(folder, generator);
    ReportFiles::NewFile sites;
    try {
        // Both files exist before either is written, so the two can never share a name. The
        // sites report is written first: its pass over the rows gives the traffic report's sums.
        sites = ReportFiles::MakeReportPath(folder, generator);
        ReportText sitesText(*sites.file, sites.path);
        sitesText.line(kCharsetLine);
        QList<UserTotal> totals = WriteSitesReport(sitesText, db, users, input, progress);
        finish(sitesText, sites);

        ReportText trafficText(*traffic.file, traffic.path);
        trafficText.line(kCharsetLine);
        WriteTrafficReport(trafficText, input, std::move(totals), progress);
        finish(trafficText, traffic);
    } catch (...) {
        for (ReportFiles::NewFile* made : {&traffic, &sites})
            if (made->file) {
                made->file->close();
                QFile::remove(made->path);
            }
        throw;
    }
    return {traffic.path, sites.path};
}

QString reportsNotOpenedMessage(const ReportPaths& paths)
{
    return QStringLiteral("Не удалось открыть отчеты в браузере. Файлы отчетов:\r\n") + paths.traffic +
           QStringLiteral("\r\n") + paths.sites;
}
