/*
 * Keeps a list of logins whose selection survives refills and right clicks. Entries are matched by
 * their text alone, since a refill destroys the old items. Mouse releases and menu keys leave as
 * signals carrying a screen position, so the popup itself is opened by whoever is connected.
 */
#include "ui/UserList.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>

#include <utility>

UserList::UserList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
}

QStringList UserList::selectedLogins() const
{
    QStringList logins;
    const int n = count();
    for (int i = 0; i < n; ++i)
        if (item(i)->isSelected())
            logins << item(i)->text();
    return logins;
}

void UserList::setLogins(const QStringList& logins)
{
    // Selection and current entry are taken as text before clear() deletes the items that hold
    // them.
    const QStringList wasSelected = selectedLogins();
    const QSet<QString> selected(wasSelected.cbegin(), wasSelected.cend());
    const QString current = currentItem() ? currentItem()->text() : QString();
    const bool hadCurrent = currentItem() != nullptr;
    // Keeps the list's own signals quiet while the selection is briefly empty.
    const QSignalBlocker block(this);
    clear();
    addItems(logins);
    bool currentSet = false;
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* entry = item(i);
        if (selected.contains(entry->text()))
            entry->setSelected(true);
        // hadCurrent tells an entry with empty text from no current entry; among equal texts the
        // first becomes current.
        if (hadCurrent && !currentSet && entry->text() == current) {
            // NoUpdate moves only the current entry; the default would alter the selection just
            // restored.
            setCurrentItem(entry, QItemSelectionModel::NoUpdate);
            currentSet = true;
        }
    }
}

void UserList::selectLogin(const QString& login)
{
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text() == login) {
            item(i)->setSelected(true);
            setCurrentItem(item(i), QItemSelectionModel::NoUpdate);
            scrollToItem(item(i));
            return;
        }
    }
}

void UserList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void UserList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton)
        QListWidget::mouseReleaseEvent(event);
    else
        event->accept();
    // Sent after the base class has handled the release, so a slot sees the final selection.
    emit mouseUp(event->button(), event->globalPosition().toPoint());
}

void UserList::keyPressEvent(QKeyEvent* event)
{
    const bool menu =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    // Any new key drops a mark whose context-menu event never came, so it cannot swallow a later
    // request.
    m_keyMenuPending = false;
    if (menu) {
        event->accept();
        // Set before the signal goes out, because a slot that runs a menu may let the context-menu
        // event arrive before it returns.
        m_keyMenuPending = true;
        openFromKeyboard();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit entryKey();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void UserList::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu opens at the release of the right button, not at the press; from the keyboard it opens
    // at the current entry, once for the key that asked for it.
    event->accept();
    if (event->reason() != QContextMenuEvent::Keyboard)
        return;
    if (std::exchange(m_keyMenuPending, false))
        return;
    openFromKeyboard();
}

QPoint UserList::menuPlace() const
{
    const QRect shown = viewport()->rect();
    QPoint at = shown.topLeft();
    if (const QListWidgetItem* entry = currentItem()) {
        const QRect rect = visualItemRect(entry);
        // An entry at left 0, top 26 and height 13 gives the point (13, 38); one scrolled out of
        // view leaves the corner.
        if (rect.intersects(shown))
            at = QPoint(rect.left() + rect.height(), rect.bottom());
    }
    return viewport()->mapToGlobal(at);
}

void UserList::openFromKeyboard()
{
    // Scrolled first, so that menuPlace finds the entry inside the viewport.
    if (QListWidgetItem* entry = currentItem())
        scrollToItem(entry);
    emit menuKey(menuPlace());
}
