#pragma once

#include "reports/ReportFiles.h"
#include "reports/ReportWriters.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class CsvText;
class Database;
class QRandomGenerator;
class SummaryCollector;
class UserDirectory;

// What a report run writes besides the two reports when the options ask for it: the summary
// beside them, and CSV copies of every table. It sees the reports' rows as they are written.
class ReportExtras : public ReportRowSink
{
public:
    // Makes the new files beside the two reports; nothing when the options ask for neither.
    ReportExtras(const ReportInput& input, const UserDirectory& users, const QString& trafficPath,
                 const QString& sitesPath, QRandomGenerator* generator, const ReportFiles::ReportNaming& naming = {});
    ~ReportExtras() override;
    ReportExtras(const ReportExtras&) = delete;
    ReportExtras& operator=(const ReportExtras&) = delete;

    // The sink for the writers; none when nothing is asked for, so the reports run as ever.
    ReportRowSink* sink();
    // Writes the summary and closes every file, once both reports are written.
    void finish(Database& db);
    // Puts named files under their names, once everything is written.
    void commit();
    // Closes and removes every file made, after a failure.
    void discard();

    QString summaryPath() const;
    // In the order traffic, sites, summary groups, summary days (as far as asked for).
    QStringList csvPaths() const;

    void beginPeriodRows(std::size_t parts) override;
    bool wantsPeriodRows() const override;
    void periodRow(std::size_t part, std::string_view day, std::int64_t recv, std::int64_t send) override;
    void siteRow(const UserTotal& user, const QByteArray& site, std::int64_t recv, std::int64_t send,
                 bool listed) override;
    void restRow(const UserTotal& user, std::int64_t recv, std::int64_t send) override;
    void trafficRow(const UserTotal& user) override;
    void trafficTotal(std::int64_t recv, std::int64_t send) override;

private:
    struct Output
    {
        ReportFiles::NewFile made;
        std::unique_ptr<CsvText> csv;
    };
    Output& csvFile(const QString& reportPath, const QString& suffix, QRandomGenerator* generator);
    Output& namedCsvFile(const QString& folder, const QString& name, QRandomGenerator* generator);
    ReportFiles::ReportNaming m_naming;
    QString login(std::int32_t id) const;

    QHash<std::int32_t, QString> m_logins;
    std::unique_ptr<SummaryCollector> m_summary;
    ReportFiles::NewFile m_summaryFile;
    std::vector<std::unique_ptr<Output>> m_csv; // traffic, sites, then the summary's two
    Output* m_trafficCsv = nullptr;
    Output* m_sitesCsv = nullptr;
};
