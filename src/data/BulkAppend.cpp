#include "data/BulkAppend.h"

#include "data/Database.h"
#include "data/Engine.h"

BulkAppend::BulkAppend(Database& db, const QString& table, const QStringList& columns, const QStringList& fixedColumns,
                       const QVariantList& fixedValues)
    : m_columns(int(columns.size())), m_perStatement(std::size_t(kRowsPerStatement) * std::size_t(columns.size())),
      m_writer(db.engine().bulkWriter(table, columns, fixedColumns, fixedValues, kRowsPerStatement))
{
    m_values.reserve(m_perStatement);
}

BulkAppend::~BulkAppend() = default;

void BulkAppend::runMany()
{
    m_writer->write(m_values.data(), kRowsPerStatement);
    m_values.clear();
}

void BulkAppend::flush()
{
    const std::size_t rows = m_columns > 0 ? m_values.size() / std::size_t(m_columns) : 0;
    m_writer->write(m_values.data(), rows);
    m_values.clear();
    m_writer->finish();
}
