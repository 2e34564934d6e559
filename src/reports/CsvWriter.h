#pragma once

#include "reports/ReportFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class QIODevice;
class QRandomGenerator;

// Tables for a spreadsheet in a Russian locale: UTF-8 with a byte order mark, ";" between
// fields, CR LF after every line, whole numbers as plain digits, per cent with a decimal comma.
namespace Csv {

// A text field: quoted, with its quotes doubled, when it holds ";", a quote or a line end; a
// text a spreadsheet would take for a formula gets a leading "'", so a login or a site from a
// log can never run as one.
QString text(const QString& value);
QString number(std::int64_t value);
// Per cent with one decimal after a comma: 12.34 -> "12,3".
QString percent(double value);

// A new file beside a report: the report's name with `suffix` in place of ".html", or, when
// something stands under that name already, a name drawn afresh with that suffix. Made as
// ReportFiles makes reports: exclusively, readable only by its owner.
ReportFiles::NewFile MakeCsvPath(const QString& reportPath, const QString& suffix,
                                 QRandomGenerator* generator = nullptr);

} // namespace Csv

// One CSV file being written: the byte order mark first, then line by line.
class CsvText
{
public:
    CsvText(QIODevice& file, const QString& path);
    CsvText(const CsvText&) = delete;
    CsvText& operator=(const CsvText&) = delete;

    // Fields already made by Csv::text, Csv::number or Csv::percent.
    void row(const QStringList& fields);
    void flush();

private:
    QIODevice& m_file;
    QString m_path;
    QByteArray m_buffer;
};
