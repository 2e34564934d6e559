#pragma once

#include <QPoint>
#include <QStringList>

class QListWidget;
class QWidget;

// The texts of a list's items, top to bottom.
QStringList itemTexts(const QListWidget* list);

// The texts of the selected items, top to bottom.
QStringList selectedTexts(const QListWidget* list);

// Selects exactly the items whose text is one of `texts`, as a user's clicks would leave the list.
void selectTexts(QListWidget* list, const QStringList& texts);

// The pointer moved over `control` to `at` (its own coordinates): hints follow it.
void moveOver(QWidget* control, QPoint at = QPoint(2, 2));
