#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// Where the database is: what a subsystem hands on instead of a file path, so that whatever opens
// another connection, copies or compacts the database does it through the data layer, which alone
// knows what the location means to its engine. Today every location is a file.
class DatabaseLocation
{
public:
    enum class Kind
    {
        None,
        File,
    };

    DatabaseLocation() = default;
    static DatabaseLocation file(const QString& path) { return DatabaseLocation(Kind::File, path); }

    Kind kind() const { return m_kind; }
    bool isEmpty() const { return m_kind == Kind::None || m_path.isEmpty(); }
    bool isFile() const { return m_kind == Kind::File; }
    // The file's path as the program was given it; empty for a location that is not a file.
    QString filePath() const { return isFile() ? m_path : QString(); }
    // As the administrator reads it in a message.
    QString shown() const { return QDir::toNativeSeparators(m_path); }
    // Where a long job puts its big work files: beside the database file, on the disk meant for the
    // data, or the system's temporary folder for a location that is not a file.
    QString workFolder() const { return isFile() ? QFileInfo(m_path).absolutePath() : QDir::tempPath(); }

    bool operator==(const DatabaseLocation&) const = default;

private:
    DatabaseLocation(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}

    Kind m_kind = Kind::None;
    QString m_path;
};
