#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class Database;

// Connections that all read one committed state of the database: a long job that reads on many
// threads sees, on every one of them, the same commits and no other, whatever is committed meanwhile.
// The engine the program runs on offers no way to share one read between connections, so each begins
// its own, and a watcher tells whether anything was committed between the first and the last of their
// first reads; then they all begin again.
class SharedRead
{
public:
    // Told the index of a connection that has just made its first read, before the next one does.
    using AfterFirstRead = std::function<void(std::size_t)>;

    // Connection 0 is db itself (which must not be inside a transaction); the others are opened for
    // reading only. Throws DbError, also where others commit so often that no common state is found.
    SharedRead(Database& db, std::size_t count, const AfterFirstRead& afterFirstRead = {});
    // Ends every read and closes the connections it opened.
    ~SharedRead();
    SharedRead(const SharedRead&) = delete;
    SharedRead& operator=(const SharedRead&) = delete;

    std::size_t count() const { return m_others.size() + 1; }
    // Each connection is used by one thread at a time.
    Database& connection(std::size_t index) { return index == 0 ? m_db : *m_others[index - 1]; }

private:
    void endReads() noexcept;

    Database& m_db;
    std::vector<std::unique_ptr<Database>> m_others;
};
