/*
 * Collects the rows the report writers emit into an optional HTML summary and optional CSV copies.
 * The constructor creates every output file up front; the row callbacks then feed the summary
 * collector and write the CSV lines as they come. After the last row, finish() renders the summary
 * and closes the files, and commit() gives named files their final names; discard() removes
 * everything instead. All of it relies on the fixed order of m_csv, whose first two entries are
 * also reached through m_trafficCsv and m_sitesCsv.
 */
#include "reports/ReportExtras.h"

#include "common/Texts.h"
#include "data/FailureReason.h"
#include "data/UserDirectory.h"
#include "reports/CsvWriter.h"
#include "reports/ReportPeriod.h"
#include "reports/SummaryReport.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// QFile::close() returns nothing, so a write that fails late, for example on a full disk, is
// caught by flushing first and checking the result.
void close(ReportFiles::NewFile& made)
{
    if (!made.file->flush())
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл %1: %2").arg(made.path, failureReason(*made.file)).toStdString());
    made.file->close();
}

const QString kReceived = QStringLiteral("Входящий траффик");
const QString kSent = QStringLiteral("Исходящий траффик");

} // namespace

ReportExtras::ReportExtras(const ReportInput& input, const UserDirectory& users, const QString& trafficPath,
                           const QString& sitesPath, QRandomGenerator* generator,
                           const ReportFiles::ReportNaming& naming)
    : m_naming(naming)
{
    const QString folder = QFileInfo(trafficPath).path();
    const bool named = naming.named();
    try {
        if (input.options.summary) {
            ReportPeriod::checkPeriod(input.periodStart, input.periodEnd);
            m_summary = std::make_unique<SummaryCollector>(input.periodStart, input.periodEnd);
            // A named summary joins kind, base and suffix: with the base "a_2024-01-01_2024-01-31"
            // it becomes "сводка_a_2024-01-01_2024-01-31.html". Without naming it gets a random
            // name in the traffic report's folder.
            m_summaryFile = named ? ReportFiles::createNamed(
                                        folder, naming.fileName(QStringLiteral("сводка"), QStringLiteral(".html")),
                                        naming.replace, generator)
                                  : ReportFiles::MakeReportPath(folder, generator);
        }
        if (input.options.csv) {
            // The rows carry only a user's id and display name, so the logins are copied into a
            // hash for login() to look up.
            for (std::int32_t i = 0; i < users.UserCount; ++i)
                m_logins.insert(users.UserCache[i].id, users.UserCache[i].name);
            if (named) {
                const auto name = [&](const char* kind) {
                    return naming.fileName(QString::fromUtf8(kind), QStringLiteral(".csv"));
                };
                m_trafficCsv = &namedCsvFile(folder, name("траффик"), generator);
                m_sitesCsv = &namedCsvFile(folder, name("сайты"), generator);
                // The returned references are dropped on purpose: finish() finds these two by
                // position, groups at 2 and days at 3, so the order of creation must not change.
                if (m_summary) {
                    namedCsvFile(folder, name("сводка_группы"), generator);
                    namedCsvFile(folder, name("сводка_дни"), generator);
                }
            } else {
                m_trafficCsv = &csvFile(trafficPath, QStringLiteral(".csv"), generator);
                m_sitesCsv = &csvFile(sitesPath, QStringLiteral(".csv"), generator);
                if (m_summary) {
                    csvFile(m_summaryFile.path, QStringLiteral("-groups.csv"), generator);
                    csvFile(m_summaryFile.path, QStringLiteral("-days.csv"), generator);
                }
            }
            // The header cells must keep the order in which trafficRow() and siteRow() write
            // theirs.
            m_trafficCsv->csv->row({Csv::text(QStringLiteral("Пользователь")), Csv::text(QStringLiteral("Логин")),
                                    Csv::text(kReceived), Csv::text(kSent)});
            m_sitesCsv->csv->row({Csv::text(QStringLiteral("Пользователь")), Csv::text(QStringLiteral("Логин")),
                                  Csv::text(QStringLiteral("Сайт")), Csv::text(kReceived), Csv::text(kSent)});
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the files already
        // made have to be removed here.
        discard();
        throw;
    }
}

ReportExtras::~ReportExtras() = default;

ReportExtras::Output& ReportExtras::csvFile(const QString& reportPath, const QString& suffix,
                                            QRandomGenerator* generator)
{
    auto out = std::make_unique<Output>();
    out->made = Csv::MakeCsvPath(reportPath, suffix, generator);
    out->csv = std::make_unique<CsvText>(*out->made.file, out->made.path);
    m_csv.push_back(std::move(out));
    // The vector holds pointers, so its growth moves them but not the Output itself; references
    // kept from earlier calls stay valid.
    return *m_csv.back();
}

ReportExtras::Output& ReportExtras::namedCsvFile(const QString& folder, const QString& name,
                                                 QRandomGenerator* generator)
{
    auto out = std::make_unique<Output>();
    out->made = ReportFiles::createNamed(folder, name, m_naming.replace, generator);
    out->csv = std::make_unique<CsvText>(*out->made.file, out->made.path);
    m_csv.push_back(std::move(out));
    return *m_csv.back();
}

ReportRowSink* ReportExtras::sink()
{
    return m_summary || !m_csv.empty() ? this : nullptr;
}

QString ReportExtras::login(std::int32_t id) const
{
    // An unknown id gives an empty string, which leaves the row's number of columns unchanged.
    return m_logins.value(id);
}

void ReportExtras::finish(Database& db)
{
    if (m_summary) {
        // The result is taken once and serves both the HTML page and the two CSV files, so they
        // show the same figures.
        const Summary summary = m_summary->result(db);
        ReportText text(*m_summaryFile.file, m_summaryFile.path);
        text.line(kCharsetLine);
        WriteSummaryReport(text, summary);
        text.flush();
        close(m_summaryFile);
        // With a summary, m_csv holds either no entries or four; four means CSV copies were asked
        // for as well.
        if (m_csv.size() == 4) {
            WriteSummaryGroupsCsv(*m_csv[2]->csv, summary);
            WriteSummaryDaysCsv(*m_csv[3]->csv, summary);
        }
    }
    for (auto& out : m_csv) {
        // The CsvText goes first, so that whatever it still holds reaches the QFile before that is
        // flushed and closed.
        out->csv->flush();
        close(out->made);
    }
}

void ReportExtras::commit()
{
    // Does nothing for a file without a staging name, which covers both a summary that was not
    // asked for and randomly named files.
    ReportFiles::commit(m_summaryFile);
    for (auto& out : m_csv)
        ReportFiles::commit(out->made);
}

void ReportExtras::discard()
{
    // Before a commit the staging file is removed. Once commit() has cleared the staging name, the
    // file under the final name is removed instead, so calling this after a partial commit also
    // takes away the files already renamed.
    ReportFiles::discard(m_summaryFile);
    for (auto& out : m_csv)
        ReportFiles::discard(out->made);
}

QString ReportExtras::summaryPath() const
{
    // Empty without a summary. For a named file this is already the final name, though nothing of
    // this run stands under it until commit().
    return m_summaryFile.path;
}

QStringList ReportExtras::csvPaths() const
{
    QStringList paths;
    for (const auto& out : m_csv)
        paths << out->made.path;
    return paths;
}

void ReportExtras::beginPeriodRows(std::size_t parts)
{
    if (m_summary)
        m_summary->beginPeriodRows(parts);
}

bool ReportExtras::wantsPeriodRows() const
{
    // Only the summary uses rows by day; the CSV copies are written from the per-site and per-user
    // callbacks.
    return m_summary != nullptr;
}

void ReportExtras::periodRow(std::size_t part, std::string_view day, std::int64_t recv, std::int64_t send)
{
    if (m_summary)
        m_summary->periodRow(part, day, recv, send);
}

void ReportExtras::siteRow(const UserTotal& user, const QByteArray& site, std::int64_t recv, std::int64_t send,
                           bool listed)
{
    if (m_summary)
        m_summary->siteRow(user, site, recv, send, listed);
    // The summary collector receives unlisted sites too, along with the flag, while the CSV copy
    // takes just the listed ones.
    if (m_sitesCsv && listed)
        m_sitesCsv->csv->row({Csv::text(user.display), Csv::text(login(user.id)),
                              Csv::text(Texts::siteShown(QString::fromUtf8(site))), Csv::number(recv),
                              Csv::number(send)});
}

void ReportExtras::restRow(const UserTotal& user, std::int64_t recv, std::int64_t send)
{
    if (m_summary)
        m_summary->restRow(user, recv, send);
    if (m_sitesCsv)
        m_sitesCsv->csv->row({Csv::text(user.display), Csv::text(login(user.id)),
                              Csv::text(QStringLiteral("Остальные:")), Csv::number(recv), Csv::number(send)});
}

void ReportExtras::trafficRow(const UserTotal& user)
{
    if (m_summary)
        m_summary->trafficRow(user);
    if (m_trafficCsv)
        m_trafficCsv->csv->row(
            {Csv::text(user.display), Csv::text(login(user.id)), Csv::number(user.recv), Csv::number(user.send)});
}

void ReportExtras::trafficTotal(std::int64_t recv, std::int64_t send)
{
    if (m_summary)
        m_summary->trafficTotal(recv, send);
    // A total has no login; the empty second cell keeps both sums under the received and sent
    // columns.
    if (m_trafficCsv)
        m_trafficCsv->csv->row({Csv::text(QStringLiteral("Итого:")), QString(), Csv::number(recv), Csv::number(send)});
}
