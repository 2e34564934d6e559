#include "reports/ReportRun.h"

#include "data/UserDirectory.h"
#include "reports/ReportFiles.h"

#include <QFile>

#include <stdexcept>

namespace {

using Writer = void (*)(ReportText&, Database&, const UserDirectory&, const ReportInput&, const Progress&);

QString writeReport(Writer writer, Database& db, const UserDirectory& users, const ReportInput& input,
                    const QString& folder, const Progress& progress, QRandomGenerator* generator)
{
    ReportFiles::NewFile made = ReportFiles::MakeReportPath(folder, generator);
    try {
        ReportText out(*made.file, made.path);
        out.line(kCharsetLine);
        writer(out, db, users, input, progress);
        out.flush();
        if (!made.file->flush())
            throw std::runtime_error(QStringLiteral("Не удалось записать файл отчета %1: %2")
                                         .arg(made.path, made.file->errorString())
                                         .toStdString());
        made.file->close();
    } catch (...) {
        made.file->close();
        QFile::remove(made.path);
        throw;
    }
    return made.path;
}

} // namespace

ReportPaths runReport(Database& db, UserDirectory& users, const ReportInput& input, const QString& folder,
                      const Progress& progress, QRandomGenerator* generator)
{
    users.LoadUserCache();
    ReportPaths paths;
    paths.traffic = writeReport(WriteTrafficReport, db, users, input, folder, progress, generator);
    try {
        // Drawn only once the first file exists, so the two can never share a name.
        paths.sites = writeReport(WriteSitesReport, db, users, input, folder, progress, generator);
    } catch (...) {
        QFile::remove(paths.traffic);
        throw;
    }
    return paths;
}

QString reportsNotOpenedMessage(const ReportPaths& paths)
{
    return QStringLiteral("Не удалось открыть отчеты в браузере. Файлы отчетов:\r\n") + paths.traffic +
           QStringLiteral("\r\n") + paths.sites;
}
