/*
 * Turns values into CSV fields and gathers rows in memory, writing them to the device in large
 * chunks. Fields must be escaped before they reach row(), which only joins them. The caller must
 * call flush() after the last row, since destruction writes nothing.
 */
#include "reports/CsvWriter.h"

#include "data/FailureReason.h"

#include <QFileInfo>
#include <QIODevice>
#include <QStringList>

#include <stdexcept>

namespace {
constexpr qsizetype kChunk = 256 * 1024;
} // namespace

namespace Csv {

QString text(const QString& value)
{
    QString v = value;
    // Tab and CR start a formula in some spreadsheets too.
    if (!v.isEmpty() && QStringLiteral("=+-@\t\r").contains(v.front()))
        v.prepend(QLatin1Char('\''));
    // Quoting follows the apostrophe, so that it lands inside the quotes: =a;b becomes "'=a;b".
    if (v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
        v.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer pair is added, or that pair would be doubled
        // too.
        v.replace(QLatin1String("\""), QLatin1String("\"\""));
        v = QLatin1Char('"') + v + QLatin1Char('"');
    }
    return v;
}

QString number(std::int64_t value)
{
    return QString::number(value);
}

QString percent(double value)
{
    return QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

ReportFiles::NewFile MakeCsvPath(const QString& reportPath, const QString& suffix, QRandomGenerator* generator)
{
    const QFileInfo report(reportPath);
    // Only the last extension is dropped: a.b.html keeps a.b before the suffix.
    return ReportFiles::createFile(report.path(), report.completeBaseName() + suffix, suffix, generator);
}

} // namespace Csv

CsvText::CsvText(QIODevice& file, const QString& path) : m_file(file), m_path(path)
{
    m_buffer.reserve(kChunk + 4096);
    m_buffer += "\xEF\xBB\xBF";
}

void CsvText::row(const QStringList& fields)
{
    m_buffer += fields.join(QLatin1Char(';')).toUtf8();
    m_buffer += "\r\n";
    if (m_buffer.size() >= kChunk)
        flush();
}

void CsvText::flush()
{
    // A short write counts as a failure, just like an error.
    if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл %1: %2").arg(m_path, failureReason(m_file)).toStdString());
    m_buffer.clear();
}
