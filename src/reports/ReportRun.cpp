#include "reports/ReportRun.h"

#include "data/FailureReason.h"
#include "data/PeriodSums.h"
#include "data/UserDirectory.h"
#include "reports/ReportExtras.h"
#include "reports/ReportFiles.h"

#include <QFile>

#include <stdexcept>

namespace {

void finish(ReportText& out, ReportFiles::NewFile& made)
{
    out.flush();
    if (!made.file->flush())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл отчета %1: %2")
                                     .arg(made.path, failureReason(*made.file))
                                     .toStdString());
    made.file->close();
}

} // namespace

ReportPaths runReport(Database& db, UserDirectory& users, const ReportInput& input, const QString& folder,
                      const Progress& progress, QRandomGenerator* generator, const ReportFiles::ReportNaming& naming)
{
    // The user list, the sums and the summary's groups all from one state of the database, where
    // the engine holds one for the run.
    PeriodSums::JobRead read(db);
    users.LoadUserCache();
    const ReportFiles::ReportNaming names =
        naming.withPeriod(input.periodStart, input.periodEnd, input.options.table == TargetTable::Tmp);
    const auto make = [&](const QString& kind) {
        return names.named() ? ReportFiles::createNamed(folder, names.fileName(kind, QStringLiteral(".html")),
                                                        names.replace, generator)
                             : ReportFiles::MakeReportPath(folder, generator);
    };
    ReportFiles::NewFile traffic = make(QStringLiteral("траффик"));
    ReportFiles::NewFile sites;
    std::unique_ptr<ReportExtras> extras;
    try {
        // Both files exist before either is written, so the two can never share a name. The
        // sites report is written first: its pass over the rows gives the traffic report's sums.
        sites = make(QStringLiteral("сайты"));
        extras = std::make_unique<ReportExtras>(input, users, traffic.path, sites.path, generator, names);
        ReportText sitesText(*sites.file, sites.path);
        sitesText.line(kCharsetLine);
        QList<UserTotal> totals = WriteSitesReport(sitesText, db, users, input, progress, extras->sink());
        finish(sitesText, sites);

        ReportText trafficText(*traffic.file, traffic.path);
        trafficText.line(kCharsetLine);
        WriteTrafficReport(trafficText, input, std::move(totals), progress, extras->sink());
        finish(trafficText, traffic);
        extras->finish(db);
        // Named files appear together, once every one of them is whole.
        ReportFiles::commit(traffic);
        ReportFiles::commit(sites);
        extras->commit();
    } catch (...) {
        if (extras)
            extras->discard();
        for (ReportFiles::NewFile* made : {&traffic, &sites})
            ReportFiles::discard(*made);
        throw;
    }
    return {traffic.path, sites.path, extras->summaryPath(), extras->csvPaths()};
}

namespace {

QString reportFiles(const ReportPaths& paths)
{
    return QStringLiteral("Файлы отчетов:\r\n") + paths.traffic + QStringLiteral("\r\n") + paths.sites +
           (paths.summary.isEmpty() ? QString() : QStringLiteral("\r\n") + paths.summary);
}

} // namespace

QString reportsNotOpenedMessage(const ReportPaths& paths)
{
    return QStringLiteral("Не удалось открыть отчеты в браузере. ") + reportFiles(paths);
}

QString reportsNotOpenedForRootMessage(const ReportPaths& paths)
{
    return QStringLiteral("Программа запущена от имени root: отчеты в браузере не открываются. ") + reportFiles(paths);
}
