#pragma once

#include "reports/ReportOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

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

// What a report is made for: the period as the date fields show it, the options, and the
// selected logins in list order.
struct ReportInput
{
    QString periodStart;
    QString periodEnd;
    ReportOptions options;
    QStringList logins;
};

// A byte count in the reports' pattern "### ### ### ##0".
QString FormatBytes(std::int64_t bytes);

// The first line of both reports: the text is UTF-8 and says so.
inline const QString kCharsetLine = QStringLiteral("<meta charset=\"utf-8\">");

// Traffic per selected user over the period, largest incoming first, with a totals row.
// Logins the directory does not hold are left out; nothing is written to the database.
void WriteTrafficReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                        const Progress& progress);
// Per selected user, in list order, the sites with the most incoming traffic and the rest.
void WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                      const Progress& progress);
