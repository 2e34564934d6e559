#pragma once

#include <QString>
#include <QStringList>

// The logs a folder, a file or a pattern names, for an import that no one picks file by file: the
// nightly job and the import of a folder.
namespace LogFiles {

struct Listing
{
    // Regular files, each once, oldest first by modification time (then by name).
    QStringList files;
    // What could not be listed: a folder that cannot be read, a name that is not there.
    QStringList problems;
};

// Every entry is a folder (its regular files, not those of its subfolders; hidden ones left out), a file,
// or a pattern whose last part holds * ? or [..]. A pattern that matches nothing is no problem: a log
// rotated away leaves nothing to import.
Listing list(const QStringList& entries);

// The files in the order an import takes them: oldest first.
void sortOldestFirst(QStringList& files);

// False for a file that holds no log this program reads: a gzip file of no known log, or a plain file
// whose first non-empty line is none of WinGate, Squid or W3C (Squid's cache.log beside its access.log).
// An empty file is an empty log.
bool recognised(const QString& path);

// "Файл " + path + ": формат журнала не распознан, пропущен."
QString unrecognisedNote(const QString& path);

} // namespace LogFiles
