#pragma once

#include <QThread>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

// The threads a report runs its work on.
namespace ReportThreads {

// More than this many threads only contend for the same memory.
constexpr int kMaxThreads = 16;

// The threads asked for, or when none are the cores this process may run on (a process bound
// to a few cores gets no more threads than those), within 1 .. kMaxThreads.
inline std::size_t count(int asked = 0)
{
    return std::size_t(std::clamp(asked > 0 ? asked : QThread::idealThreadCount(), 1, kMaxThreads));
}

// Runs work(index) for each index below count: index 0 on the calling thread, the others each
// on a thread of its own. The first failure, by index, is thrown once all have ended.
template <typename Work> void run(std::size_t count, Work&& work)
{
    std::vector<std::exception_ptr> errors(count);
    std::vector<std::thread> threads;
    for (std::size_t index = 1; index < count; ++index)
        threads.emplace_back([&, index] {
            try {
                work(index);
            } catch (...) {
                errors[index] = std::current_exception();
            }
        });
    try {
        if (count > 0)
            work(std::size_t(0));
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace ReportThreads
