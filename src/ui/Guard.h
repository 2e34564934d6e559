#pragma once

#include <functional>

class Platform;
class QWidget;

// The one place an event handler catches: an engine, file or conversion failure becomes a
// message box and the program goes on. Returns false when the work failed.
bool guarded(Platform& platform, QWidget* parent, const std::function<void()>& work);
