#pragma once

#include "reports/ReportWriters.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

class CsvText;
class Database;

// The summary of a period: its totals, the groups of the users with traffic, the traffic over
// the days, and the users and sites with the most incoming traffic.
struct SummaryGroup
{
    QString name;
    int members = 0; // members with traffic in the period
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

struct SummaryDay
{
    QDate day;
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

struct SummarySite
{
    QByteArray site;
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

// What the chart draws as one column: a day, a week or a month, cut to the period.
struct SummaryBucket
{
    QDate first;
    QDate last;
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

enum class SummaryStep
{
    Day,
    Week,
    Month,
};

struct Summary
{
    QDate first;
    QDate last;
    std::int64_t recv = 0;
    std::int64_t send = 0;
    int users = 0; // users with traffic
    int sites = 0; // distinct sites
    // Groups with a member with traffic, most incoming first; then the users in no group, if any.
    QList<SummaryGroup> groups;
    bool hasNoGroup = false; // the last entry of groups is "Без группы"
    QList<SummaryDay> days;  // days with traffic, in calendar order
    QList<UserTotal> topUsers;
    QList<SummarySite> topSites;
};

inline const QString kNoGroup = QStringLiteral("Без группы");
inline constexpr int kSummaryTop = 10;

// Up to 62 days a column per day, up to a year per week (Monday to Sunday), beyond per month.
SummaryStep summaryStep(const QDate& first, const QDate& last);
// The columns of the period at that step, each with the sums of its days; empty ones included.
QList<SummaryBucket> summaryBuckets(const QDate& first, const QDate& last, SummaryStep step,
                                    const QList<SummaryDay>& days);

// Gathers the summary from the rows the two report writers see, so its figures are theirs.
class SummaryCollector : public ReportRowSink
{
public:
    SummaryCollector(const QDate& first, const QDate& last);

    void beginPeriodRows(std::size_t parts) override;
    bool wantsPeriodRows() const override { return true; }
    void periodRow(std::size_t part, std::string_view day, std::int64_t recv, std::int64_t send) override;
    void siteRow(const UserTotal& user, const QByteArray& site, std::int64_t recv, std::int64_t send,
                 bool listed) override;
    void restRow(const UserTotal& user, std::int64_t recv, std::int64_t send) override;
    void trafficRow(const UserTotal& user) override;
    void trafficTotal(std::int64_t recv, std::int64_t send) override;

    // Once both reports are written; reads the groups and their members.
    Summary result(Database& db) const;

private:
    struct DaySums
    {
        std::int64_t recv = 0;
        std::int64_t send = 0;
        std::int64_t rows = 0;
        bool overflow = false;
    };
    QDate m_first;
    QDate m_last;
    std::int64_t m_dayCount = 0;
    std::vector<std::vector<DaySums>> m_parts;
    // The period's day by the number its text spells (yy, mm, dd), -1 outside: a row's day is
    // found without making a date.
    std::vector<std::int32_t> m_dayIndex;
    std::vector<SummarySite> m_sites;
    QHash<QByteArray, qsizetype> m_siteByName;
    // The writers hand each site's name as the same unchanging text every time, so its
    // address finds the site before its name has to be hashed.
    QHash<const void*, qsizetype> m_siteByText;
    QSet<std::int32_t> m_sitesDone;
    QList<UserTotal> m_users;
    std::int64_t m_recv = 0;
    std::int64_t m_send = 0;
};

// The summary as HTML, in the form of the other reports.
void WriteSummaryReport(ReportText& out, const Summary& summary);
// Its group table and its day table for a spreadsheet.
void WriteSummaryGroupsCsv(CsvText& out, const Summary& summary);
void WriteSummaryDaysCsv(CsvText& out, const Summary& summary);
