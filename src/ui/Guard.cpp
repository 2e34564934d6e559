#include "ui/Guard.h"

#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "ui/Platform.h"

#include <QApplication>
#include <QWidget>

#include <exception>

namespace {

// A file or database open for reading only, or a server's refusal of a right (which the program words itself).
bool refusedForRights(const DbError& e)
{
    return e.primaryCode() == DbCode::ReadOnly || e.code() == DbCode::Perm || e.code() == DbCode::Refused;
}

void tellRightsRefused()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        QCoreApplication::postEvent(window, new QEvent(rightsRefusedEvent()));
}

} // namespace

QEvent::Type rightsRefusedEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool guarded(Platform& platform, QWidget* parent, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const DbError& e) {
        platform.message(parent, Texts::databaseError(e));
        if (refusedForRights(e))
            tellRightsRefused();
    } catch (const ReadOnlyFile& e) {
        platform.message(parent, Texts::failure(e));
        tellRightsRefused();
    } catch (const std::exception& e) {
        platform.message(parent, Texts::failure(e));
    }
    return false;
}
