#pragma once

#include "data/Location.h"
#include "data/OpenMode.h"
#include "data/Statement.h"

#include <QString>

#include <memory>

class Engine;

// Makes a new empty file that only its owner may read and write, whatever the umask: a database holds
// every user's browsing history, and the engine gives its companion files the database's mode.
// Throws DbError when the file exists already or cannot be made.
void createPrivateFile(const QString& path);

// A bare connection of its own, closed when it goes: for work that must not share the program's
// handle and needs none of its functions (making a file, reading facts on a thread of its own).
class Connection
{
public:
    Connection(const QString& path, OpenMode mode, int busyTimeoutMs = kBusyTimeoutMs);
    Connection(const Location& location, OpenMode mode, int busyTimeoutMs = kBusyTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The engine behind it, for the data layer's own work.
    Engine& engine() const { return *m_engine; }
    // The engine opened the file for reading only (it cannot be written).
    bool readOnly() const;
    Statement prepare(const QString& sql);
    // Runs every statement of the text in turn: the schema script's way.
    void execScript(const char* sql);
    // The first column of the first row, as text; the statement runs to its end.
    QString value(const QString& sql, const QString& parameter = QString());
    void setBusyTimeout(int ms);
    // Folds the write-ahead log into the file as far as readers let it; a failure only leaves it for later.
    void checkpointQuietly();
    // Closes now; a failure to close (the file not completely written) is an error.
    void close();

private:
    std::unique_ptr<Engine> m_engine;
};
