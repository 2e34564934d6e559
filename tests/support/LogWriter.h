#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// Builds a proxy log as the proxy writes it: Tab-separated fields, Windows-1251, CR LF.
class LogWriter
{
public:
    LogWriter& raw(const QString& line);
    LogWriter& fields(const QStringList& fields);
    // A site request of a session: "Requested:" with the URL in field 5.
    LogWriter& request(const QString& day, const QString& login, std::int32_t session, const QString& url);
    // The traffic of a session: "Traffic" with the bytes in fields 7 and 8.
    LogWriter& traffic(const QString& day, const QString& login, std::int32_t session, std::int64_t sent,
                       std::int64_t received);
    LogWriter& service(const QString& day, const QString& text);

    QByteArray bytes(const QByteArray& lineEnd = "\r\n") const;
    // Writes the log and returns its path.
    QString write(const QString& path, const QByteArray& lineEnd = "\r\n") const;

private:
    QStringList m_lines;
};
