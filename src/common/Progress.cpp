/*
 * Reads seconds from the supplied clock, else from the steady clock, which ignores changes to the
 * system time.
 */
#include "common/Progress.h"

#include <chrono>

double Progress::now() const
{
    if (clock)
        return clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
