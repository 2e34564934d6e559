#pragma once

#include "data/Database.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class Platform;
class QDialog;

// How long a window's command waits for a database that another program holds, as the import does: that
// one may be importing a log of millions of lines.
inline constexpr int kWindowBusyWaitMs = 10 * 60 * 1000;

// How the windows wait for a database that another program holds: the status line says so at once and a
// small box with "Отмена" comes up over the window (Escape and its close are "Отмена" too, and end the
// wait); the windows are painted meanwhile while no input reaches any but the box, and the status line
// gets its text back once the wait is over (no step of the wait has come for a while).
class WaitNotice : public QObject
{
public:
    WaitNotice(Platform& platform, std::function<QString()> status, std::function<void(const QString&)> setStatus);
    ~WaitNotice() override;

    Database::BusyWait busyWait();
    bool shown() const { return m_shown; }
    // The box while a wait is shown, else null (for tests and screenshots).
    QDialog* box() const { return m_box.get(); }
    // The command's wait is over (it has gone on to its work): the box goes and the status line gets its
    // text back now, not only once the window's events run again.
    void over();

private:
    void began();
    void ticked();
    bool cancelled();

    Platform& m_platform;
    std::function<QString()> m_status;
    std::function<void(const QString&)> m_setStatus;
    QString m_before;
    bool m_shown = false;
    bool m_cancel = false;
    QElapsedTimer m_lastStep;
    QTimer m_check;
    std::unique_ptr<QDialog> m_box;
};
