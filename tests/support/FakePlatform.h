#pragma once

#include "ui/Platform.h"

#include <QStringList>

#include <functional>

// Records what the windows ask of the desktop and answers as the test says.
class FakePlatform : public Platform
{
public:
    void message(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    int exec(QDialog& dialog) override;
    void openInBrowser(const QStringList& paths, std::function<void(NotOpened why)> failed) override;
    void processEvents() override;
    double seconds() override;

    QStringList messages;
    // Every file asked to be opened, in order, and each request's list of them.
    QStringList opened;
    QList<QStringList> openRequests;
    // The questions asked, and the answers given in turn ("Да" once they run out).
    QStringList questions;
    QList<bool> answers;
    // Called as each question is asked, before it is answered.
    std::function<void()> onQuestion;
    // Where set, questions go to this platform instead (a real message box), still recorded.
    Platform* askThrough = nullptr;
    int eventsRun = 0;
    bool browserWorks = true;
    // As the program run by root: no browser is tried (browserWorks then does not matter).
    bool asRoot = false;
    // Called for each modal dialog in place of its real modal loop; returns the exec result.
    std::function<int(QDialog&)> onExec;
    // Called whenever the work lets window events run, so a test can act in the middle of it.
    std::function<void()> onProcessEvents;
    // Successive readings of the clock; the last repeats once they run out.
    QList<double> clockReadings;

private:
    int m_clockIndex = 0;
};
