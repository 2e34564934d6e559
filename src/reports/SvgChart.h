#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// Charts drawn as inline SVG: no script and nothing fetched, so a report opens and prints the
// same anywhere. Every text handed in is plain text and is escaped here.
namespace SvgChart {

// The unit of a byte axis: the largest of Кбайт, Мбайт and Гбайт (powers of 1024) in which the
// largest figure is at least 1, Кбайт for smaller figures.
struct ByteUnit
{
    QString name;
    double bytes = 1024.0;
};
ByteUnit byteUnitFor(std::int64_t largest);

// A number with a decimal comma and at most `decimals` places, no trailing zeros: 1.5 -> "1,5".
QString decimal(double value, int decimals);

// The step between axis marks: 1, 2 or 5 times a power of ten, so that about `marks` steps
// cover the value.
double niceStep(double value, int marks);

struct Column
{
    QString label; // under the column; may be left empty to leave room
    QString title; // shown when the pointer rests on the column
    std::int64_t first = 0;
    std::int64_t second = 0;
};

// Pairs of vertical bars over a byte axis (the first series left, the second right), one pair
// per column; a column of zeros stays an empty slot.
QString columns(const QList<Column>& columns, const QString& firstName, const QString& secondName);

struct Bar
{
    QString label;
    std::int64_t value = 0;
    QString valueText;
};

// Horizontal bars, largest first as given, the label left of each bar and the figure beside it.
QString bars(const QList<Bar>& bars);

} // namespace SvgChart
