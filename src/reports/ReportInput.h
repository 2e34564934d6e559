#pragma once

#include "reports/ReportOptions.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// How the sites report reads the period's rows: through the (user, day) index, one user at a
// time, or in one pass over the whole table; Best chooses by how many rows the period holds.
// The reports are the same either way. An engine that sums the period itself (a server) reads
// no rows, so there the choice changes nothing.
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
    // Threads that read the rows, through the index or in a pass over the whole table; 0: the
    // machine's cores, as far as the users or the rows are worth them.
    int scanThreads = 0;
    // Told, on the calling thread, each time one of the reading connections has made its first read:
    // the tests commit from here to see that every thread still reads one state.
    std::function<void(std::size_t)> afterFirstRead = {};
};

// One selected user's sums over the period, gathered while the sites report is written.
struct UserTotal
{
    std::int32_t id = 0;
    QString display;
    std::int64_t recv = 0;
    std::int64_t send = 0;
    QString login;
};

// Sees the rows as the writers make them, so the summary and the CSV copies are made of exactly
// what the reports show. Each call has the default of doing nothing.
struct ReportRowSink
{
    virtual ~ReportRowSink() = default;
    // Before the first period row: the rows come from this many threads, numbered from 0.
    virtual void beginPeriodRows(std::size_t /*parts*/) {}
    // Whether the sink looks at the period rows at all: where the engine sums the period itself, the
    // rows' sums per day are asked of it only then.
    virtual bool wantsPeriodRows() const { return false; }
    // One row of the table inside the period, for a selected user; called on the thread of its part.
    // Where the engine sums the period, a day's rows come summed as one row of that day.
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
