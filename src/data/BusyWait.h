#pragma once

#include <QElapsedTimer>

#include <functional>

// How a lock that another connection holds is waited for: up to `ms` (the usual 10 s unless set),
// telling `waiting` once a wait has lasted `noticeMs`, and running `tick` about ten times a second
// from then on (so a window stays painted).
struct BusyWait
{
    int ms = 0;
    int noticeMs = 0;
    std::function<void()> waiting;
    std::function<void()> tick;
    // Asked at every step of a wait: true gives the wait up at once, and the statement fails as busy.
    std::function<bool()> cancelled;
};

// A wait in force on one connection, and what it has come to so far: the engines wait by it, the
// database reads the time spent and whether it was given up.
struct BusyWaitState
{
    BusyWait wait;
    QElapsedTimer since;
    bool told = false;
    bool cancelled = false;
    qint64 tickAt = 0;
    // Every moment inside a wait counts: the engine only tries the lock again between its steps.
    qint64 waitedNs = 0;
};

// The steps of a wait, short at first as the file engine's own: most locks are let go within milliseconds.
inline int busyWaitStepMs(int count)
{
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    return count < int(sizeof(kSteps) / sizeof(kSteps[0])) ? kSteps[count] : 100;
}
