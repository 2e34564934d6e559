#pragma once

#include <QString>

class DbError;
class QIODevice;

// Why something failed, in the administrator's words, without a final full stop, to go inside a
// Russian message. The reasons met most often read in Russian alone; any other carries the engine's
// or the system's own text in parentheses.
QString failureReason(const DbError& error);
// The same for a file that could not be opened, read or written.
QString failureReason(const QIODevice& file);
