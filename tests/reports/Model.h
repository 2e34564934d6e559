/*
 * Rebuilds the lines of the traffic page and the sites page from plain lists of users and rows,
 * with no database behind them. Both page builders sift rows through inPeriod, add them up in
 * 64-bit sums, put the largest receiver first and print figures through cell and bytes. The sites
 * page takes its data from selectedUsersSites, which asks userSites for one login at a time, while
 * the traffic page sums by user id on its own. Nothing is kept between calls, so equal arguments
 * give equal lines.
 */
#pragma once

// An independent computation of both reports from traffic rows held in memory, written from
// the report layouts alone, to compare the program's files with line by line.

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace model {

// One stored traffic record. The day stays text because inPeriod must also judge strings that name
// no day.
struct Row
{
    int userId;
    QString url;
    std::int64_t send;
    std::int64_t recv;
    QString dt;
};

struct User
{
    int id;
    QString login;
    QString display;
};

inline QString esc(QString s)
{
    // The ampersand goes first: replaced last, it would turn a fresh &lt; into &amp;lt;.
    s.replace(QLatin1String("&"), QLatin1String("&amp;"));
    s.replace(QLatin1String("<"), QLatin1String("&lt;"));
    s.replace(QLatin1String(">"), QLatin1String("&gt;"));
    s.replace(QLatin1String("\""), QLatin1String("&quot;"));
    return s;
}

// "### ### ### ##0" by hand: groups of three from the right, short numbers padded by the
// pattern's three blanks.
inline QString bytes(std::int64_t v)
{
    QString digits = QString::number(v);
    QString out;
    const QString pattern = QStringLiteral("### ### ### ##0");
    // d walks the digits from the right while i walks the pattern, and blanks are copied even
    // after the digits run out: 1234567 gives " 1 234 567", and 0 gives three blanks and the 0.
    int d = int(digits.size()) - 1;
    for (int i = int(pattern.size()) - 1; i >= 0; --i) {
        if (pattern[i] == QLatin1Char(' '))
            out.prepend(QLatin1Char(' '));
        else if (d >= 0)
            out.prepend(digits[d--]);
        else if (pattern[i] == QLatin1Char('0'))
            out.prepend(QLatin1Char('0'));
    }
    // Digits beyond the pattern's twelve places go in front ungrouped: 1234567890123 becomes "1234
    // 567 890 123".
    if (d >= 0)
        out.prepend(digits.left(d + 1));
    return out;
}

// Both ends of the period count as inside. 1/5/05 fails by its length of six; 02/30/05 has the
// right shape and fails only at QDate::isValid.
inline bool inPeriod(const QString& dt, const QDate& first, const QDate& last)
{
    const QStringList parts = dt.split(QLatin1Char('/'));
    if (dt.size() != 8 || parts.size() != 3)
        return false;
    // QChar::isDigit also accepts digits of other scripts, so the code limit keeps this to ASCII.
    for (const QString& p : parts)
        for (QChar c : p)
            if (!c.isDigit() || c.unicode() > 127)
                return false;
    const int yy = parts[2].toInt();
    // Two-digit years turn over after 68: 68 is 2068 and 69 is 1969.
    const QDate day(yy <= 68 ? 2000 + yy : 1900 + yy, parts[0].toInt(), parts[1].toInt());
    return day.isValid() && day >= first && day <= last;
}

// Both sums start at zero, so a map's operator[] gives a ready sum for a key met for the first
// time.
struct Sums
{
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

// One user's sites in the period with their sums, most received first; equal sums keep url order.
inline QList<QPair<QString, Sums>> userSites(const QList<Row>& rows, int userId, const QDate& first, const QDate& last)
{
    // QMap hands its keys back sorted, which is the url order that the stable sort below keeps
    // among equal sums.
    QMap<QString, Sums> perSite;
    for (const Row& r : rows)
        if (r.userId == userId && inPeriod(r.dt, first, last)) {
            perSite[r.url].recv += r.recv;
            perSite[r.url].send += r.send;
        }
    QList<QPair<QString, Sums>> out;
    for (auto it = perSite.cbegin(); it != perSite.cend(); ++it)
        out.append({it.key(), it.value()});
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second.recv > b.second.recv; });
    return out;
}

struct UserSites
{
    User user;
    QList<QPair<QString, Sums>> sites;
};

// The selected logins' users with traffic in the period, in the order selected, each with its
// sites; a login no user holds is passed over.
inline QList<UserSites> selectedUsersSites(const QList<User>& users, const QList<Row>& rows,
                                           const QStringList& selected, const QDate& first, const QDate& last)
{
    QList<UserSites> out;
    for (const QString& login : selected) {
        // Logins are compared exactly, letter case included.
        const auto u = std::find_if(users.begin(), users.end(), [&](const User& x) { return x.login == login; });
        if (u == users.end())
            continue;
        QList<QPair<QString, Sums>> sites = userSites(rows, u->id, first, last);
        if (!sites.isEmpty())
            out.append({*u, sites});
    }
    return out;
}

inline QString cell(std::int64_t v)
{
    return QStringLiteral("<p align=right>") + bytes(v) + QStringLiteral("</p>");
}

// first and last do the filtering; from and to are only printed in the heading.
inline QStringList traffic(const QList<User>& users, const QList<Row>& rows, const QStringList& selected,
                           const QDate& first, const QDate& last, const QString& from, const QString& to)
{
    QStringList out{
        QStringLiteral("<meta charset=\"utf-8\">"),
        QStringLiteral("<html><body><h1><center>Отчет по траффику<br>с ") + from + QStringLiteral(" по ") + to +
            QStringLiteral("<br></center></h1>"),
        QStringLiteral("<table border=1 100%>"),
        QStringLiteral("<tr><td>Пользователь</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>")};
    QMap<int, Sums> perUser;
    // The outer loop runs over users, so a login selected twice is still summed once. A user
    // without a row in the period never enters perUser and gets no line.
    for (const User& u : users)
        if (selected.contains(u.login))
            for (const Row& r : rows)
                if (r.userId == u.id && inPeriod(r.dt, first, last)) {
                    perUser[u.id].recv += r.recv;
                    perUser[u.id].send += r.send;
                }
    // Keys come in ascending order, so users with equal received bytes stay in id order.
    QList<int> ids = perUser.keys();
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return perUser[a].recv > perUser[b].recv; });
    Sums total;
    for (int id : ids) {
        // The search cannot fail, since these ids were taken from users above.
        const auto u = std::find_if(users.begin(), users.end(), [&](const User& x) { return x.id == id; });
        out << QStringLiteral("<tr><td>") + esc(u->display) + QStringLiteral("</td><td>") + cell(perUser[id].recv) +
                   QStringLiteral("</td><td>") + cell(perUser[id].send) + QStringLiteral("</td></tr>");
        total.recv += perUser[id].recv;
        total.send += perUser[id].send;
    }
    out << QStringLiteral("<tr><td>Итого:</td><td>") + cell(total.recv) + QStringLiteral("</td><td>") +
               cell(total.send) + QStringLiteral("</td></tr></table></body></html>");
    return out;
}

// limit counts rows per user, while threshold is compared with received bytes.
inline QStringList sites(const QList<User>& users, const QList<Row>& rows, const QStringList& selected,
                         const QDate& first, const QDate& last, const QString& from, const QString& to,
                         std::int64_t limit, double threshold)
{
    QStringList out{QStringLiteral("<meta charset=\"utf-8\">"),
                    QStringLiteral("<html><body><h1><center>Отчет по посещенным сайтам<br>с ") + from +
                        QStringLiteral(" по ") + to + QStringLiteral("<br></center></h1>")};
    for (const auto& [u, perSite] : selectedUsersSites(users, rows, selected, first, last)) {
        out << QStringLiteral("<table border=1 100%>")
            << QStringLiteral(
                   "<tr><td>Пользователь</td><td>Сайт</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>");
        // The rest row is written even when no site was left out, and then shows zeros.
        Sums rest;
        bool named = false;
        for (int i = 0; i < perSite.size(); ++i) {
            const QString& url = perSite[i].first;
            const Sums s = perSite[i].second;
            const QString who = i == 0 ? esc(u.display) : QString();
            // A site stored empty is named, and no link.
            const QString shown = url.isEmpty() ? QStringLiteral("(без адреса)")
                                                : QStringLiteral("<a href=\"http://") + esc(url) +
                                                      QStringLiteral("\">") + esc(url) + QStringLiteral("</a>");
            // Sites come by falling recv, so the named ones form an unbroken run at the top: with
            // 5000, 3000, 2048 and 100 bytes and a threshold of 2048, three are named and 100 goes
            // to the rest.
            if (i < limit && double(s.recv) >= threshold) {
                named = true;
                out << QStringLiteral("<tr><td>") + who + QStringLiteral("</td><td>") + shown +
                           QStringLiteral("</td><td>") + cell(s.recv) + QStringLiteral("</td><td>") + cell(s.send) +
                           QStringLiteral("</td></tr>");
            } else {
                rest.recv += s.recv;
                rest.send += s.send;
            }
        }
        // The table's first row names the user, be it the rest row; a single site's rest row repeats it.
        out << QStringLiteral("<tr><td>") + (perSite.size() == 1 || !named ? esc(u.display) : QString()) +
                   QStringLiteral("</td><td>Остальные:</td><td>") + cell(rest.recv) + QStringLiteral("</td><td>") +
                   cell(rest.send) + QStringLiteral("</td></tr>")
            << QStringLiteral("</table><br>");
    }
    out << QStringLiteral("</body></html>");
    return out;
}

} // namespace model
