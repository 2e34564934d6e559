/*
 * Runs work and turns its exceptions into message boxes; whatever is neither a DbError nor a
 * std::exception passes on to the caller.
 */
#include "ui/Guard.h"

#include "common/Texts.h"
#include "data/DbError.h"
#include "ui/Platform.h"

#include <exception>

bool guarded(Platform& platform, QWidget* parent, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const DbError& e) {
        platform.message(parent, Texts::databaseError(e));
    } catch (const std::exception& e) {
        platform.message(parent, Texts::failure(e));
    }
    return false;
}
