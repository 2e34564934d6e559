#pragma once

#include <QEvent>

#include <functional>

class Platform;
class QWidget;

// The one place an event handler catches: an engine, file or conversion failure becomes a
// message box and the program goes on. Returns false when the work failed.
bool guarded(Platform& platform, QWidget* parent, const std::function<void()>& work);

// Posted to every window after a refusal for want of rights (a database open for reading only, a role or
// a file that may not be written): the main window asks again what it may do.
QEvent::Type rightsRefusedEvent();
