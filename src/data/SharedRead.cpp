/*
 * Puts several connections on one committed state in whichever of two ways the engine supports.
 * Either the first connection's read is exported and the others take it up, or each begins its own
 * and the round is repeated until the change counter is the same before and after it.
 */
#include "data/SharedRead.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/Engine.h"

namespace {

// Commits that keep coming between the first reads make the reads begin again, but not for ever.
constexpr int kMaxAttempts = 1000;

} // namespace

SharedRead::SharedRead(Database& db, std::size_t count, const AfterFirstRead& afterFirstRead) : m_db(db)
{
    if (m_db.inTransaction())
        throw DbError(DbCode::Misuse, QStringLiteral("Чтение начато внутри транзакции"));
    for (std::size_t i = 1; i < count; ++i) {
        m_others.push_back(std::make_unique<Database>());
        m_others.back()->open(db.location(), true);
    }
    if (db.engine().sharesItsRead()) {
        // An engine that shares one read outright: the first connection's state, taken up by the others.
        try {
            db.beginRead();
            const QString snapshot = db.engine().exportRead();
            if (afterFirstRead)
                afterFirstRead(0);
            for (std::size_t i = 1; i < this->count(); ++i) {
                connection(i).engine().beginSharedRead(snapshot);
                if (afterFirstRead)
                    afterFirstRead(i);
            }
        } catch (...) {
            // A constructor that throws gets no destructor call, so the reads are ended here;
            // connection 0 belongs to the caller and outlives this object.
            endReads();
            throw;
        }
        return;
    }
    Database watcher;
    watcher.open(db.location(), true);
    try {
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            // Taken before the first read, so that a commit between two connections shows: with 7
            // here and 8 after the loop, every read is ended and begun again.
            const std::int64_t before = watcher.changeCounter();
            for (std::size_t i = 0; i < this->count(); ++i) {
                connection(i).beginRead();
                if (afterFirstRead)
                    afterFirstRead(i);
            }
            if (watcher.changeCounter() == before)
                return;
            endReads();
        }
    } catch (...) {
        endReads();
        throw;
    }
    throw DbError(DbCode::Busy, QStringLiteral("база данных все время изменяется другой программой"));
}

SharedRead::~SharedRead()
{
    endReads();
}

void SharedRead::endReads() noexcept
{
    for (std::size_t i = 0; i < count(); ++i)
        connection(i).rollbackQuietly();
}
