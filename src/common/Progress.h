#pragma once

#include <QString>

#include <functional>

// How long work reports back without touching a widget: a text for the status line, and
// a chance for pending window events to run at the points the work chooses.
struct Progress
{
    std::function<void(const QString&)> setStatus;
    std::function<void()> processEvents;
    // Seconds from a fixed point, with fractions.
    std::function<double()> clock;

    void status(const QString& text) const
    {
        if (setStatus)
            setStatus(text);
    }
    void events() const
    {
        if (processEvents)
            processEvents();
    }
    double now() const;
};
