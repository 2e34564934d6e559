#include "common/OpenerQueue.h"

#include <QProcess>
#include <QTimer>

#include <utility>

OpenerQueue::OpenerQueue(QString program, QStringList arguments, int spacingMs)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_spacingMs(spacingMs),
      m_spacing(new QTimer(this))
{
    m_spacing->setSingleShot(true);
    connect(m_spacing, &QTimer::timeout, this, [this] {
        // Still running: it may be the browser itself by now, whose exit nobody waits for.
        m_current = nullptr;
        startNext();
    });
}

OpenerQueue::~OpenerQueue()
{
    // An opener still running at the end is let go without a word; a browser it started runs on.
    for (QProcess* p : findChildren<QProcess*>()) {
        p->disconnect(this);
        p->kill();
        p->waitForFinished(1000);
    }
}

void OpenerQueue::open(const QStringList& paths, std::function<void()> failed)
{
    if (paths.isEmpty())
        return;
    m_requests.push_back({paths, std::move(failed), 0});
    if (!m_current)
        startNext();
}

void OpenerQueue::fail()
{
    if (m_requests.isEmpty())
        return;
    const std::function<void()> failed = std::move(m_requests.front().failed);
    m_requests.pop_front();
    if (failed)
        failed();
}

void OpenerQueue::startNext()
{
    while (!m_current && !m_requests.isEmpty()) {
        Request& request = m_requests.front();
        if (request.next >= request.paths.size()) {
            m_requests.pop_front();
            continue;
        }
        auto* process = new QProcess(this);
        process->setProgram(m_program);
        process->setArguments(m_arguments + QStringList{request.paths[request.next++]});
        process->setStandardInputFile(QProcess::nullDevice());
        // What an opener or its browser says on its way is of no use to the window.
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (process != m_current)
                return;
            m_current = nullptr;
            m_spacing->stop();
            if (status != QProcess::NormalExit || code != 0)
                fail();
            startNext();
        });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            process->deleteLater();
            if (process != m_current)
                return;
            m_current = nullptr;
            m_spacing->stop();
            fail();
            // Called from inside start(): the next request begins once this one has unwound.
            QTimer::singleShot(0, this, [this] { startNext(); });
        });
        m_current = process;
        m_spacing->start(m_spacingMs);
        process->start();
    }
}
