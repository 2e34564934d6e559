#pragma once

#include <QString>

// Statements more than one subsystem runs.
namespace Queries {

// All users in login order, letter case ignored (Cyrillic too), as the user list shows them.
// Columns: id, name, display.
inline const QString kUsersByLogin =
    QStringLiteral("SELECT id, name, display From Users ORDER BY name COLLATE KNOCASE, name, id;");

// A user's id by login, letter case ignored as the engine's look-ups by name always did.
inline const QString kUserIdByName = QStringLiteral("SELECT id FROM Users WHERE fold(name) = fold(?1) ORDER BY id");

// A group's id by name, letter case ignored likewise.
inline const QString kGroupIdByName = QStringLiteral("SELECT id FROM Groups WHERE fold(name) = fold(?1) ORDER BY id");

} // namespace Queries
