#include "ui/WaitNotice.h"

#include "common/Texts.h"
#include "data/OpenMode.h"
#include "ui/Platform.h"

#include <utility>

namespace {

// The wait steps at most every 200 ms; this long without one, it is over.
constexpr int kOverAfterMs = 500;

} // namespace

WaitNotice::WaitNotice(Platform& platform, std::function<QString()> status,
                       std::function<void(const QString&)> setStatus)
    : m_platform(platform), m_status(std::move(status)), m_setStatus(std::move(setStatus))
{
    m_check.setInterval(100);
    connect(&m_check, &QTimer::timeout, this, [this] {
        if (m_lastStep.isValid() && m_lastStep.elapsed() < kOverAfterMs)
            return;
        m_check.stop();
        m_shown = false;
        // Where the command has said something of its own meanwhile, that stays.
        if (m_status() == Texts::kDatabaseWaiting)
            m_setStatus(m_before);
    });
}

Database::BusyWait WaitNotice::busyWait()
{
    return {kBusyTimeoutMs, 0, [this] { began(); }, [this] { ticked(); }, nullptr};
}

void WaitNotice::began()
{
    m_lastStep.start();
    if (!m_shown) {
        m_shown = true;
        m_before = m_status();
    }
    m_setStatus(Texts::kDatabaseWaiting);
    m_check.start();
}

void WaitNotice::ticked()
{
    m_lastStep.start();
    m_platform.paintPending();
}
