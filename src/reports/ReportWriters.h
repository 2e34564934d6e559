#pragma once

#include "reports/ReportInput.h"

#include <QByteArray>
#include <QString>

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
    // Lines already in UTF-8, each with its CR LF.
    void bytes(const QByteArray& text);
    // Writes out what is left; call once the report is complete.
    void flush();

private:
    QIODevice& m_file;
    QString m_path;
    QByteArray m_buffer;
};

// A byte count in the reports' pattern "### ### ### ##0".
QString FormatBytes(std::int64_t bytes);

// The first line of both reports: the text is UTF-8 and says so.
inline const QString kCharsetLine = QStringLiteral("<meta charset=\"utf-8\">");

// Per selected user, in list order, the sites with the most incoming traffic and the rest.
// Logins the directory does not hold are left out; nothing is written to the database.
// Returns the totals of each user with traffic in the period, once per user, in list order.
QList<UserTotal> WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                                  const Progress& progress, ReportRowSink* sink = nullptr);
// Traffic per user over the period, largest incoming first, with a totals row. Both reports
// come from one pass over the period's rows, so the totals are those the sites report summed.
void WriteTrafficReport(ReportText& out, const ReportInput& input, QList<UserTotal> totals, const Progress& progress,
                        ReportRowSink* sink = nullptr);
