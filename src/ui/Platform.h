#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

// Everything a window asks of the desktop that a headless test cannot do for real.
// The windows receive it by reference; tests pass a fake that records and answers.
class Platform
{
public:
    virtual ~Platform() = default;

    // A modal message box with an OK button, titled with the program's caption; the
    // text is shown as plain text, never as markup.
    virtual void message(QWidget* parent, const QString& text) = 0;
    // A modal question with the buttons "Да" and "Нет", titled likewise; true for "Да". Escape and
    // the window's close answer "Нет", so nothing is lost by leaving it.
    virtual bool question(QWidget* parent, const QString& text) = 0;
    // Shows a dialog modally and returns when it is hidden.
    virtual int exec(QDialog& dialog) = 0;
    // Why files were not opened in the browser: an opener failed, or none was tried, as the program runs as
    // root, where the usual browsers refuse to start.
    enum class NotOpened
    {
        Failed,
        AsRoot,
    };
    // Opens local files in the desktop's browser, in order, one opener at a time, without waiting for them.
    // `failed` is called once where they could not be opened, at once when the program runs as root.
    virtual void openInBrowser(const QStringList& paths, std::function<void(NotOpened why)> failed) = 0;
    // Lets pending window events run, so a status text gets painted.
    virtual void processEvents() = 0;
    // Seconds from a fixed point, with fractions.
    virtual double seconds() = 0;
};
