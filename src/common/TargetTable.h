#pragma once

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
