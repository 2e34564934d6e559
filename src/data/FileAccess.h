#pragma once

#include <QString>

// Whether this user may reach a file, and what to tell one who may not.
namespace FileAccess {

enum class State
{
    Present,
    Missing,
    // There may be a file, but a folder on the way (or the file itself) is closed to this user.
    Denied,
};

// A folder closed to the user hides a file that exists: that is not "not found".
State stateOf(const QString& path);

// The system refused the last open of a file for lack of permission (its error number, as the engine or
// the C library reports it).
bool isDeniedError(int systemError);

// The file lies where the package keeps its database, whose folder only the group kelvora may enter.
bool inPackageFolder(const QString& path);

// "Нет доступа к базе данных PATH: нужно состоять в группе kelvora (...)." where the package keeps its
// database, elsewhere "Нет доступа к файлу PATH.".
QString deniedMessage(const QString& path);
QString deniedMessage(const QString& path, bool inPackage);

// The folder that holds the file cannot be written by this user (a read-only mount, a folder of others).
bool folderClosedForWriting(const QString& path);

} // namespace FileAccess
