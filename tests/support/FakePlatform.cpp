/*
 * Logs questions, open requests and event runs before calling the test's hooks, so a hook already
 * sees the call that triggered it.
 */
#include "support/FakePlatform.h"

#include <QDialog>

void FakePlatform::message(QWidget*, const QString& text)
{
    messages << text;
}

bool FakePlatform::question(QWidget* parent, const QString& text)
{
    questions << text;
    if (onQuestion)
        onQuestion();
    if (askThrough)
        return askThrough->question(parent, text);
    return answers.isEmpty() ? true : answers.takeFirst();
}

int FakePlatform::exec(QDialog& dialog)
{
    return onExec ? onExec(dialog) : 0;
}

void FakePlatform::openInBrowser(const QStringList& paths, std::function<void(NotOpened why)> failed)
{
    openRequests << paths;
    if (asRoot) {
        if (failed)
            failed(NotOpened::AsRoot);
        return;
    }
    opened << paths;
    if (!browserWorks && failed)
        failed(NotOpened::Failed);
}

void FakePlatform::processEvents()
{
    ++eventsRun;
    if (onProcessEvents)
        onProcessEvents();
}

double FakePlatform::seconds()
{
    if (clockReadings.isEmpty())
        return 0.0;
    // The index keeps growing, but the lookup stops at the last reading: with two readings, the
    // third call takes min(2, 1) = 1 and repeats the second.
    const int i = qMin(m_clockIndex, static_cast<int>(clockReadings.size()) - 1);
    ++m_clockIndex;
    return clockReadings[i];
}
