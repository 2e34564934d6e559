/*
 * Reads lists and plays a user's input to widgets. Key and mouse events go straight to the widget
 * through sendEvent, which returns once they are handled, so a test can check the outcome on its
 * next line. Message boxes are answered from a timer, since the code that opened one is held in
 * the box's own event loop.
 */
#include "support/WidgetInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>

QStringList itemTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QStringList selectedTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected())
            out << list->item(i)->text();
    }
    return out;
}

void selectTexts(QListWidget* list, const QStringList& texts)
{
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(texts.contains(list->item(i)->text()));
}

void moveOver(QWidget* control, QPoint at)
{
    QMouseEvent e(QEvent::MouseMove, at, control->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &e);
}

MessageBoxWatch::MessageBoxWatch(std::function<void(QMessageBox&)> handle, int closeWith, int intervalMs)
{
    m_poll.setInterval(intervalMs);
    // With the timer as context, the connection ends with the watch.
    QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this, handle = std::move(handle), closeWith] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        handle(*box);
        // A box that `handle` has closed keeps the result it was given.
        if (box->isVisible())
            box->done(closeWith);
    });
    m_poll.start();
}

void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // The character travels as the event's text, so no key code is needed for it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}
