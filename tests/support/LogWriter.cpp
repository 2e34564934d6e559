/*
 * Gathers log lines as text and encodes them only when bytes() or write() is called. The line
 * builders end in raw() and return the object, so chained calls give the lines in log order.
 */
#include "support/LogWriter.h"

#include "import/Cp1251.h"

#include <QFile>

LogWriter& LogWriter::raw(const QString& line)
{
    m_lines << line;
    return *this;
}

LogWriter& LogWriter::fields(const QStringList& fields)
{
    return raw(fields.join(QLatin1Char('\t')));
}

LogWriter& LogWriter::request(const QString& day, const QString& login, std::int32_t session, const QString& url)
{
    return fields({day + QStringLiteral(" 10:00:00"), QStringLiteral("WWW Proxy"), login, QString::number(session),
                   QStringLiteral("Requested:"), url, QStringLiteral("GET")});
}

LogWriter& LogWriter::traffic(const QString& day, const QString& login, std::int32_t session, std::int64_t sent,
                              std::int64_t received)
{
    // The two dashes fill fields 5 and 6, counted from 0, so that the byte counts land in 7 and 8.
    return fields({day + QStringLiteral(" 10:00:05"), QStringLiteral("WWW Proxy"), login, QString::number(session),
                   QStringLiteral("Traffic"), QStringLiteral("-"), QStringLiteral("-"), QString::number(sent),
                   QString::number(received)});
}

LogWriter& LogWriter::service(const QString& day, const QString& text)
{
    return fields({day + QStringLiteral(" 09:00:00"), QStringLiteral("Service"), text});
}

QByteArray LogWriter::bytes(const QByteArray& lineEnd) const
{
    QByteArray out;
    // The line end follows the last line too; with no lines the result is empty.
    for (const QString& line : m_lines)
        out += Cp1251::encode(line) + lineEnd;
    return out;
}

QString LogWriter::write(const QString& path, const QByteArray& lineEnd) const
{
    QFile file(path);
    // A failed open or write ends the whole test process here, so callers need not check the
    // returned path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes(lineEnd)) < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}
