/*
 * Reads captions and pixel sizes off live widgets and holds them against a form's drawing in
 * twips. The caption lookup feeds both the width estimate and the placement check, and the drawn
 * sizes are turned into pixels before anything is compared. A failed check leaves its function at
 * once, so the first mismatch is the one reported.
 */
#include "support/WidgetChecks.h"

#include "ui/Geometry.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
    // The fixed extras are pixels: a push button whose text is 50 wide needs 58, a group box 66.
    if (qobject_cast<const QPushButton*>(control))
        return text + 8;
    if (qobject_cast<const QGroupBox*>(control))
        return text + 16;
    return control->sizeHint().width();
}

void checkPlacement(const QWidget* window, const QString& name, const QRect& twipsGeometry, const QString& caption)
{
    auto* w = window->findChild<QWidget*>(name);
    // findChild gives null for an unknown name; stopping here keeps the lines below from using it.
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->geometry(),
             twipsRect(twipsGeometry.x(), twipsGeometry.y(), twipsGeometry.width(), twipsGeometry.height()));
    QCOMPARE(captionOf(w), caption);
    // The caption must fit its control at the chosen font.
    const int needed = captionWidthNeeded(w);
    QVERIFY2(needed <= w->width(), qPrintable(QStringLiteral("%1: %2 > %3").arg(name).arg(needed).arg(w->width())));
}

void checkEdgeRoom(const QWidget* window, int twipsRoom)
{
    const int room = twips(twipsRoom);
    // With a room of 8 pixels, a 200x100 window leaves x 8 to 191 and y 8 to 91; a control may
    // touch that border.
    const QRect inner = window->rect().adjusted(room, room, -room, -room);
    for (const QObject* child : window->children()) {
        const auto* control = qobject_cast<const QWidget*>(child);
        // A child that is a window has its position on the screen, not in this window.
        if (!control || control->isWindow() || control->objectName().isEmpty())
            continue;
        QVERIFY2(inner.contains(control->geometry()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 leaves less than %6 twips to an edge of %7x%8")
                                .arg(control->objectName())
                                .arg(control->x())
                                .arg(control->y())
                                .arg(control->width())
                                .arg(control->height())
                                .arg(twipsRoom)
                                .arg(window->width())
                                .arg(window->height())));
    }
}
