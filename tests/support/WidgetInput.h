#pragma once

#include <QPoint>
#include <QStringList>
#include <QTimer>

#include <functional>

class QListWidget;
class QMessageBox;
class QWidget;

// The texts of a list's items, top to bottom.
QStringList itemTexts(const QListWidget* list);

// The texts of the selected items, top to bottom.
QStringList selectedTexts(const QListWidget* list);

// Selects exactly the items whose text is one of `texts`, as a user's clicks would leave the list.
void selectTexts(QListWidget* list, const QStringList& texts);

// Types the text into the widget key by key, as a keyboard would, any alphabet (QTest's own typing is ASCII only).
void typeText(QWidget* widget, const QString& text);

// The pointer moved over `control` to `at` (its own coordinates): hints follow it.
void moveOver(QWidget* control, QPoint at = QPoint(2, 2));

// While it lives (or until stopped), hands each modal message box that stands open to `handle`,
// then closes it with `closeWith` where `handle` left it open: a failing check never leaves a box
// waiting for an answer.
class MessageBoxWatch
{
public:
    MessageBoxWatch(std::function<void(QMessageBox&)> handle, int closeWith, int intervalMs = 10);
    void stop() { m_poll.stop(); }

private:
    QTimer m_poll;
};
