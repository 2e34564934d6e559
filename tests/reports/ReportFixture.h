#pragma once

#include "Model.h"
#include "common/DayText.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

// A database with users of every kind the reports treat apart, and generated traffic in both
// tables, mirrored in memory for the model.
struct ReportFixture
{
    TestDatabase t;
    QList<model::User> users;
    QHash<QString, QList<model::Row>> rows; // by table

    int add(const QString& login, const QString& display)
    {
        const int id = t.addUser(login, display);
        users.append({id, login, display});
        return id;
    }
    void traffic(const QString& table, int id, const QString& url, std::int64_t send, std::int64_t recv,
                 const QString& dt)
    {
        t.addTraffic(table, id, url, send, recv, dt);
        rows[table].append({id, url, send, recv, dt});
    }

    ReportFixture()
    {
        QRandomGenerator gen(20041210);
        const QStringList days = {"12/01/04", "12/15/04", "12/31/04", "01/01/05", "01/20/05", "01/31/05",
                                  "02/01/05", "11/30/04", "12/15/03", "01/10/06", "12/20/05", "02/29/04",
                                  "02/30/05", "13/01/05", "1/5/05",   "ab/cd/ef", "00/10/05", "12/00/04"};
        t.db().Execute(QStringLiteral("BEGIN"));
        // One site only.
        const int one = add(QStringLiteral("ONE"), QStringLiteral("Один сайт"));
        traffic("Traf", one, "only.example", 11, 700000, "12/20/04");
        traffic("Traf", one, "only.example", 12, 800000, "01/05/05");
        // Twelve sites, all well above a 2 KB threshold, totals past 2^31.
        const int twelve = add(QStringLiteral("TWELVE"), QStringLiteral("Двенадцать <&\"> сайтов"));
        for (int s = 0; s < 12; ++s)
            traffic("Traf", twelve, QStringLiteral("site%1.example").arg(s, 2, 10, QLatin1Char('0')), 1000 + s,
                    std::int64_t(3000000000LL) + s * 7919, s % 2 ? "12/28/04" : "01/03/05");
        // Every site below the threshold.
        const int small = add(QStringLiteral("SMALL"), QStringLiteral("Мелкий"));
        for (int s = 0; s < 5; ++s)
            traffic("Traf", small, QStringLiteral("tiny%1.example").arg(s), s, 100 + s * 10, "01/15/05");
        // The threshold's edge: 5000, 3000, 2048 and 100 incoming bytes.
        const int edge = add(QStringLiteral("EDGE"), QStringLiteral("Порог"));
        const std::int64_t edgeIn[] = {5000, 3000, 2048, 100};
        for (int s = 0; s < 4; ++s)
            traffic("Traf", edge, QStringLiteral("e%1.example").arg(s), 10 + s, edgeIn[s], "12/10/04");
        // No traffic in any period.
        add(QStringLiteral("IDLE"), QStringLiteral("Без траффика"));
        // A site whose name carries markup characters.
        const int odd = add(QStringLiteral("ODD"), QStringLiteral("Странный"));
        traffic("Traf", odd, "a<b>&\"c\".example", 1, 4096, "01/01/05");
        // A name beyond ASCII, with markup too.
        traffic("Traf", odd, "сайт&<рф>.example", 2, 8192, "01/01/05");
        // Generated users and traffic on many days, some outside the period or not days at all.
        for (int u = 0; u < 8; ++u) {
            const int id = add(QStringLiteral("GEN%1").arg(u), QStringLiteral("Пользователь %1").arg(u));
            const int sites = 1 + int(gen.bounded(20));
            for (int r = 0; r < 60; ++r) {
                const QString url = QStringLiteral("host%1.example").arg(gen.bounded(sites));
                const QString& day = days[gen.bounded(int(days.size()))];
                traffic(r % 5 == 0 ? "Tmp" : "Traf", id, url, gen.bounded(100000), gen.bounded(1 << 20), day);
            }
        }
        t.db().Execute(QStringLiteral("COMMIT"));
    }

    QStringList allLogins() const
    {
        QStringList out;
        for (const auto& u : users)
            out << u.login;
        return out;
    }
};

// A day of a period by its text; a null date for a text that is no day.
inline QDate day(const QString& text)
{
    return DayText::toDate(text).value_or(QDate());
}

inline QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open %1>").arg(path)};
    const QByteArray all = f.readAll();
    QStringList lines = QString::fromUtf8(all).split(QStringLiteral("\r\n"));
    // Every piece ends in CR LF, so the text ends in an empty piece.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    else
        lines << QStringLiteral("<missing CR LF at the end>");
    return lines;
}

// Every file in a folder, hidden ones too.
inline QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}
