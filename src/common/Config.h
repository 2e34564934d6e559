#pragma once

#include "data/Location.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// The configuration file: lines "key = value", '#' at a line's start or after a blank starting a
// comment. The package's program reads /etc/kelvora/kelvora.conf for its defaults; any build reads the
// file that --config names.
struct Config
{
    // The file the values came from; empty when none was read.
    QString file;
    Location database;
    // Folders, files or patterns (* ? [..] in the last part of the path), in the order written.
    QStringList logs;
    QString backups;
    // Empty: every backup is kept.
    std::optional<int> keepBackups;
    // Whole calendar months before the current one; empty: all traffic is kept.
    std::optional<int> keepMonths;

    // bad-lines = skip: a line that does not parse is left out and counted rather than refusing its file;
    // bad-lines-max is how many a file may have so.
    bool skipBadLines = false;
    int badLinesMax = 100;

    // The directory server the nightly job takes people from before its import; empty: no such step.
    QString ldap;
    QString ldapBase;
    QString ldapBind;
    QString ldapPasswordFile;
    // "memberOf" or "department"; empty: memberOf.
    QString ldapGroups;
    QString ldapDomain;

    bool isEmpty() const { return file.isEmpty(); }
};

class ConfigError : public std::runtime_error
{
public:
    enum class Kind
    {
        // The file's content or a missing --config file: a bad argument, exit status 2.
        Syntax,
        // A file that exists but cannot be read: exit status 1.
        Access,
    };
    ConfigError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message)
    {
    }
    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

namespace ConfigFile {

// The file the package's program reads without --config; empty for a source or portable build.
QString defaultPath();

// Parses the text of a file; relative paths in it are taken from the folder of `path`. Throws
// ConfigError (Syntax) naming the file and the line.
Config parse(const QString& path, const QByteArray& text);

// Reads and parses the file. A file that is not there is ConfigError Syntax when it was named
// (--config) and no configuration (an empty Config) when it is the default one.
Config load(const QString& path, bool named);

// What the program reads: the named file, else the default one where the build has it.
Config loadFor(const QString& named);

} // namespace ConfigFile
