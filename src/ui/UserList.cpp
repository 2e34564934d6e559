#include "ui/UserList.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QSet>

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
    const QStringList wasSelected = selectedLogins();
    const QSet<QString> selected(wasSelected.cbegin(), wasSelected.cend());
    const QString current = currentItem() ? currentItem()->text() : QString();
    const bool hadCurrent = currentItem() != nullptr;
    const QSignalBlocker block(this);
    clear();
    addItems(logins);
    bool currentSet = false;
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* entry = item(i);
        if (selected.contains(entry->text()))
            entry->setSelected(true);
        if (hadCurrent && !currentSet && entry->text() == current) {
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
    emit mouseUp(event->button(), event->globalPosition().toPoint());
}

void UserList::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu opens at the release of the right button, not at the press.
    event->accept();
}
