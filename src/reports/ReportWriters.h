#pragma once

#include "reports/ReportOptions.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string_view>

class Database;
class QIODevice;
class UserDirectory;
struct Progress;

// One report's text into an open file: UTF-8, CR LF after every piece, written out in large
// chunks. A failing write is an error that names the file.
class ReportText
{
public:
    ReportText(QIODevice& file, const QString& path);
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;

    void line(const QString& text);
    // Writes out what is left; call once the report is complete.
    void flush();

private:
    QIODevice& m_file;
    QString m_path;
    QByteArray m_buffer;
};

// How the sites report reads the period's rows: through the (user, day) index, one user at a
// time, or in one pass over the whole table; Best chooses by how many rows the period holds.
// The reports are the same either way.
enum class ReportRows
{
    Best,
    Index,
    WholeTable,
};

// What a report is made for: the period's first and last day, the options, and the selected
// logins in list order.
struct ReportInput
{
    QDate periodStart;
    QDate periodEnd;
    ReportOptions options;
    QStringList logins;
    ReportRows rows = ReportRows::Best;
};

// A byte count in the reports' pattern "### ### ### ##0".
QString FormatBytes(std::int64_t bytes);

// The first line of both reports: the text is UTF-8 and says so.
inline const QString kCharsetLine = QStringLiteral("<meta charset=\"utf-8\">");

// One selected user's sums over the period, gathered while the sites report is written.
struct UserTotal
{
    std::int32_t id = 0;
    QString display;
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

// Sees the rows as the writers make them, so the summary and the CSV copies are made of exactly
// what the reports show. Each call has the default of doing nothing.
struct ReportRowSink
{
    virtual ~ReportRowSink() = default;
    // Before the first period row: the rows come from this many threads, numbered from 0.
    virtual void beginPeriodRows(std::size_t /*parts*/) {}
    // One row of the table inside the period, for a selected user; called on the thread of its part.
    virtual void periodRow(std::size_t /*part*/, std::string_view /*day*/, std::int64_t /*recv*/, std::int64_t /*send*/)
    {
    }
    // A user's sums for one site; listed when it has a row of its own, else it went into the rest.
    // The site's text stays at its address until the sites report is written, no longer.
    virtual void siteRow(const UserTotal& /*user*/, const QByteArray& /*site*/, std::int64_t /*recv*/,
                         std::int64_t /*send*/, bool /*listed*/)
    {
    }
    virtual void restRow(const UserTotal& /*user*/, std::int64_t /*recv*/, std::int64_t /*send*/) {}
    virtual void trafficRow(const UserTotal& /*user*/) {}
    virtual void trafficTotal(std::int64_t /*recv*/, std::int64_t /*send*/) {}
};

// Per selected user, in list order, the sites with the most incoming traffic and the rest.
// Logins the directory does not hold are left out; nothing is written to the database.
// Returns the totals of each user with traffic in the period, once per user, in list order.
QList<UserTotal> WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                                  const Progress& progress, ReportRowSink* sink = nullptr);
// Traffic per user over the period, largest incoming first, with a totals row. Both reports
// come from one pass over the period's rows, so the totals are those the sites report summed.
void WriteTrafficReport(ReportText& out, const ReportInput& input, QList<UserTotal> totals, const Progress& progress,
                        ReportRowSink* sink = nullptr);
