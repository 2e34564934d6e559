#include "ui/UserList.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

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
    clear();
    addItems(logins);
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
