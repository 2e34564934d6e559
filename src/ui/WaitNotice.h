#pragma once

#include "data/Database.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class Platform;

// How the windows wait for a database that another program holds (the usual 10 s): the status line
// says so at once, the windows are painted meanwhile while no input reaches them, and the status line
// gets its text back once the wait is over (no step of the wait has come for a while).
class WaitNotice : public QObject
{
public:
    WaitNotice(Platform& platform, std::function<QString()> status, std::function<void(const QString&)> setStatus);

    Database::BusyWait busyWait();
    bool shown() const { return m_shown; }

private:
    void began();
    void ticked();

    Platform& m_platform;
    std::function<QString()> m_status;
    std::function<void(const QString&)> m_setStatus;
    QString m_before;
    bool m_shown = false;
    QElapsedTimer m_lastStep;
    QTimer m_check;
};
