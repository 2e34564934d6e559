#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class QTimer;

// Opens files one after another through a program run as a child process (xdg-open on Linux), without
// waiting for any of them: each opener starts once the one before has exited, or `spacingMs` after it
// started, whichever comes first. On a first run with no browser running, openers started at once would
// start as many browsers on one profile.
class OpenerQueue : public QObject
{
public:
    // The program is run with `arguments` and then the file's path.
    OpenerQueue(QString program, QStringList arguments, int spacingMs = 3000);
    ~OpenerQueue() override;

    // Queues the files in order, behind any still waiting. `failed` is called once where an opener of
    // these files could not be started or exited with a failure before the next one started; the files
    // after it are not tried.
    void open(const QStringList& paths, std::function<void()> failed);
    // Nothing left to start, and the last one started has exited or had its time.
    bool idle() const { return !m_current && m_requests.isEmpty(); }

private:
    struct Request
    {
        QStringList paths;
        std::function<void()> failed;
        int next = 0;
    };

    void startNext();
    void fail();

    QString m_program;
    QStringList m_arguments;
    int m_spacingMs;
    QList<Request> m_requests;
    // The opener the next one waits for; others that started earlier may still run.
    QProcess* m_current = nullptr;
    QTimer* m_spacing = nullptr;
};
