#pragma once

// The summary's figures computed again from the traffic rows held in memory, by plain loops
// over every row, to compare the program's summary and CSV files with.

#include "Model.h"

#include <QMap>
#include <QSet>

namespace model {

struct Membership
{
    QString group;
    int groupId;
    int userId;
};

struct SummaryFigures
{
    Sums total;
    QMap<int, Sums> users;     // by id, users with rows in the period
    QMap<QString, Sums> sites; // by site
    QMap<QDate, Sums> days;    // days with rows
    QList<QStringList> groups; // group, members, recv, send, share; as the CSV holds them
    QList<QPair<QString, std::int64_t>> topUsers;
    QList<QPair<QString, std::int64_t>> topSites;
};

// A text as a spreadsheet must get it: one that starts like a formula is made plain text.
inline QString sheetText(const QString& s)
{
    const QChar c = s.isEmpty() ? QChar() : s[0];
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r' ? QLatin1Char('\'') + s : s;
}

inline QDate dayOf(const QString& dt)
{
    const QStringList p = dt.split(QLatin1Char('/'));
    const int yy = p[2].toInt();
    return QDate(yy <= 68 ? 2000 + yy : 1900 + yy, p[0].toInt(), p[1].toInt());
}

inline QString percent(std::int64_t part, std::int64_t whole)
{
    if (whole == 0)
        return QStringLiteral("0,0");
    // Rounded by hand to one place: tenths of a per cent, half up.
    const long double tenths = (long double)part * 1000.0L / (long double)whole;
    const auto r = (long long)(tenths + 0.5L);
    return QStringLiteral("%1,%2").arg(r / 10).arg(r % 10);
}

inline SummaryFigures summary(const QList<User>& users, const QList<Row>& rows, const QStringList& selected,
                              const QDate& first, const QDate& last, const QList<Membership>& members)
{
    SummaryFigures s;
    QSet<int> chosen;
    for (const User& u : users)
        if (selected.contains(u.login))
            chosen.insert(u.id);
    for (const Row& r : rows) {
        if (!chosen.contains(r.userId) || !inPeriod(r.dt, first, last))
            continue;
        for (Sums* sum : {&s.total, &s.users[r.userId], &s.sites[r.url], &s.days[dayOf(r.dt)]}) {
            sum->recv += r.recv;
            sum->send += r.send;
        }
    }
    auto display = [&](int id) {
        for (const User& u : users)
            if (u.id == id)
                return u.display;
        return QString();
    };
    QList<int> ids = s.users.keys();
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return s.users[a].recv > s.users[b].recv; });
    for (int i = 0; i < ids.size() && i < 10; ++i)
        s.topUsers.append({display(ids[i]), s.users[ids[i]].recv});
    QStringList urls = s.sites.keys();
    std::stable_sort(urls.begin(), urls.end(),
                     [&](const QString& a, const QString& b) { return s.sites[a].recv > s.sites[b].recv; });
    for (int i = 0; i < urls.size() && i < 10; ++i)
        s.topSites.append({urls[i], s.sites[urls[i]].recv});

    struct Group
    {
        QString name;
        QSet<int> ids;
        Sums sums;
    };
    QMap<int, Group> groups;
    QSet<int> grouped;
    for (const Membership& m : members)
        if (s.users.contains(m.userId)) {
            groups[m.groupId].name = m.group;
            groups[m.groupId].ids.insert(m.userId);
            grouped.insert(m.userId);
        }
    QList<Group> list;
    for (Group g : groups) {
        for (int id : g.ids) {
            g.sums.recv += s.users[id].recv;
            g.sums.send += s.users[id].send;
        }
        list.append(g);
    }
    std::stable_sort(list.begin(), list.end(), [](const Group& a, const Group& b) {
        return a.sums.recv != b.sums.recv ? a.sums.recv > b.sums.recv : a.name < b.name;
    });
    Group none{QStringLiteral("Без группы"), {}, {}};
    for (int id : ids)
        if (!grouped.contains(id)) {
            none.ids.insert(id);
            none.sums.recv += s.users[id].recv;
            none.sums.send += s.users[id].send;
        }
    if (!none.ids.isEmpty())
        list.append(none);
    for (const Group& g : list)
        s.groups.append({sheetText(g.name), QString::number(g.ids.size()), QString::number(g.sums.recv),
                         QString::number(g.sums.send), percent(g.sums.recv, s.total.recv)});
    return s;
}

} // namespace model

namespace model {

// The sites report's rows as the CSV copy holds them: every row with the display name and login.
inline QList<QStringList> sitesCsv(const QList<User>& users, const QList<Row>& rows, const QStringList& selected,
                                   const QDate& first, const QDate& last, std::int64_t limit, double threshold)
{
    QList<QStringList> out{{"Пользователь", "Логин", "Сайт", "Входящий траффик", "Исходящий траффик"}};
    for (const auto& [u, perSite] : selectedUsersSites(users, rows, selected, first, last)) {
        Sums rest;
        for (int i = 0; i < perSite.size(); ++i) {
            const Sums s = perSite[i].second;
            if (i < limit && double(s.recv) >= threshold)
                out.append({sheetText(u.display), sheetText(u.login),
                            perSite[i].first.isEmpty() ? QStringLiteral("(без адреса)") : sheetText(perSite[i].first),
                            QString::number(s.recv), QString::number(s.send)});
            else {
                rest.recv += s.recv;
                rest.send += s.send;
            }
        }
        out.append({sheetText(u.display), sheetText(u.login), "Остальные:", QString::number(rest.recv),
                    QString::number(rest.send)});
    }
    return out;
}

} // namespace model
