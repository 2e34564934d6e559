#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Where the database is: a file path, or a PostgreSQL server named by a libpq connection URI
// ("postgresql://..." or "postgres://..."). Anything that is not such a URI is a file path, as it has
// always been. The text is kept as given (libpq reads it); a server's is also read into its options
// the way libpq reads them, and whatever shows a location to a person takes shown(), which is rebuilt
// from those options and never carries a password, however its key was spelled in the text.
class Location
{
public:
    Location() = default;
    explicit Location(const QString& text);

    bool isFile() const { return !m_server && !m_text.isEmpty(); }
    bool isEmpty() const { return m_text.isEmpty(); }
    // The database lives in a file (text() is its path), which file work (its size, its mode and group, its
    // folder, whether it is there) is done on; otherwise its engine alone holds it (a server).
    bool heldInFile() const { return !m_server; }
    // As given: the file's path, or the URI that goes to libpq (with its password, if any).
    const QString& text() const { return m_text; }
    // A server's text that libpq cannot read as connection options. Such a text is never shown: libpq's
    // reason quotes it.
    bool isUnreadable() const { return m_server && !m_parsed; }
    // libpq would take a password (or a client key's password) from the text.
    bool hasPassword() const;
    // For messages, the about box, logs: a file as the system writes paths; a server as a URI made
    // anew from its options, every password's value replaced by "…".
    QString shown() const;

    bool operator==(const Location& other) const { return m_text == other.m_text; }

private:
    // The text names a server rather than a file.
    static bool namesServer(const QString& text);

    QString m_text;
    bool m_server = false;
    bool m_parsed = false;
    // The options the text sets, in libpq's order: its keyword and decoded value; a secret's value is not kept.
    struct Option
    {
        QByteArray keyword;
        QString value;
        bool secret = false;
    };
    QList<Option> m_options;
};

// Any text that may hold connection URIs or "password=" settings (a message of the engine, an
// argument list), with every password in it replaced by "…".
QString maskPasswords(const QString& text);

// Why a location given where others can read it is refused, or "" where it is fine. On the command
// line (every user sees the arguments in the process list) a URI with a password is refused; in a
// configuration file, only while that file is readable by others than its owner. A server's text that
// libpq cannot read is refused in both.
QString commandLinePasswordRefusal(const Location& location);
QString configFilePasswordRefusal(const Location& location, const QString& configPath);
