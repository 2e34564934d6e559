#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

// Places and sizes are given in twips, as the windows were drawn; 15 twips make a pixel.
constexpr int twips(int t)
{
    return t / 15;
}
inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

// A fixed dialog border with no title bar: no caption text, no system menu, no close box, no
// minimise or maximise button. On X11 the border also needs keepDialogBorder.
Qt::WindowFlags fixedDialogFlags();

// Names a control and sets its place and size, in twips.
template <typename W> W* place(W* widget, const QString& name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(twipsRect(left, top, width, height));
    return widget;
}

// The font of every window: metrics like the desktop font the windows were drawn with, so each
// caption fits the place it was given.
QFont formFont();

// Centres a window on its screen by its outer size; each quotient truncated toward zero,
// so a window larger than the screen overhangs both sides equally.
void CenterForm(QWidget* window);
// The left and top edge CenterForm gives a window of that outer size on that screen.
QPoint centredOrigin(const QSize& screen, const QSize& window);
