#include "support/WidgetChecks.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QString captionOf(const QWidget* control)
{
    if (auto* l = qobject_cast<const QLabel*>(control))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(control))
        return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(control))
        return g->title();
    if (auto* e = qobject_cast<const QLineEdit*>(control))
        return e->text();
    return {};
}

int captionWidthNeeded(const QWidget* control)
{
    const QString caption = captionOf(control);
    // An edit box scrolls its text; its size hint is a guess, not a need.
    if (caption.isEmpty() || qobject_cast<const QLineEdit*>(control))
        return 0;
    const int text = control->fontMetrics().horizontalAdvance(caption);
    if (qobject_cast<const QPushButton*>(control))
        return text + 8;
    if (qobject_cast<const QGroupBox*>(control))
        return text + 16;
    return control->sizeHint().width();
}
