#pragma once

#include "data/WriteTables.h"

#include <QString>

// The traffic table an import writes and a report reads: the main one or the temporary one.
// Its name is the program's own text, so it may be written into a statement.
enum class TargetTable
{
    Traf,
    Tmp,
};

inline QString tableName(TargetTable table)
{
    return table == TargetTable::Tmp ? QStringLiteral("Tmp") : QStringLiteral("Traf");
}

// The temporary table when the box or option asks for it, else the main one.
inline TargetTable targetTable(bool temporary)
{
    return temporary ? TargetTable::Tmp : TargetTable::Traf;
}

// The write lock a writer of the table's rows and their ledger records takes.
inline WriteTables writeTables(TargetTable table)
{
    return table == TargetTable::Tmp ? WriteTables::Tmp : WriteTables::Traf;
}
