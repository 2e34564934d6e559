#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

class Database;
class Statement;
class UserDirectory;

// The users a log file names, numbered by the file in the order it first names them, one number per
// upper-cased login as the users' ids would be. Their ids are looked up (or the users made) only when the
// file is written, inside its transaction, so reading a file changes nothing in the database.
class FileUsers
{
public:
    // The file's number of an upper-cased login.
    std::int32_t number(const QString& name);
    // Looks up every user named so far that has no id yet, in the order named.
    void resolve(UserDirectory& users);
    // The user's id of a number (looked up now where it was named after the last resolve).
    std::int32_t id(UserDirectory& users, std::int32_t number);
    // The ids by number, after resolve.
    const std::vector<std::int32_t>& ids() const { return m_ids; }

private:
    QHash<QString, std::int32_t> m_numbers;
    std::vector<QString> m_names;
    std::vector<std::int32_t> m_ids;
};

// The prepared INSERT of a file's summed rows into the traffic table, every row carrying the ledger's id of
// the import (none where importId is 0), bound once.
Statement prepareTrafficInsert(Database& db, const QString& table, std::int64_t importId);
