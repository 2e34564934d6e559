#pragma once

#include <QString>

// Where the database is: a file path, or a PostgreSQL server named by a libpq connection URI
// ("postgresql://..." or "postgres://..."). Anything that is not such a URI is a file path, as it has
// always been. The text is kept as given (libpq reads it); whatever shows a location to a person
// takes shown(), which never carries a password.
class Location
{
public:
    Location() = default;
    explicit Location(const QString& text);

    // The text names a server rather than a file.
    static bool isServerText(const QString& text);

    bool isServer() const { return m_server; }
    bool isFile() const { return !m_server && !m_text.isEmpty(); }
    bool isEmpty() const { return m_text.isEmpty(); }
    // The database lives in a file (text() is its path), which file work (its size, its mode and group, its
    // folder, whether it is there) is done on; otherwise its engine alone holds it (a server).
    bool heldInFile() const { return !m_server; }
    // For messages, the about box, logs: a file as the system writes paths, anything else as shown().
    QString display() const;
    // As given: the file's path, or the URI that goes to libpq (with its password, if any).
    const QString& text() const { return m_text; }
    // The URI carries a password (as "user:password@" or as a "password" parameter).
    bool hasPassword() const;
    // For messages, the about box, logs: the text with any password replaced by "…".
    QString shown() const;

    bool operator==(const Location& other) const { return m_text == other.m_text; }

private:
    QString m_text;
    bool m_server = false;
};

// Any text that may hold connection URIs or "password=" settings (a message of the engine, an
// argument list), with every password in it replaced by "…".
QString maskPasswords(const QString& text);

// Why a location given where others can read it is refused, or "" where it is fine. On the command
// line (every user sees the arguments in the process list) a URI with a password is refused; in a
// configuration file, only while that file is readable by others than its owner.
QString commandLinePasswordRefusal(const Location& location);
QString configFilePasswordRefusal(const Location& location, const QString& configPath);
