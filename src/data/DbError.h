#pragma once

#include <QString>

#include <stdexcept>

// A failure of the database engine: its result code and its own text.
class DbError : public std::runtime_error
{
public:
    DbError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message)
    {
    }

    int code() const { return m_code; }
    const QString& message() const { return m_message; }
    // The file is held by another program (a lock that outlasted the busy timeout).
    bool isBusy() const;

private:
    int m_code;
    QString m_message;
};
