/*
 * Gives the windows their common font and dialog flags, and centres them through arithmetic that
 * needs only two sizes.
 */
#include "ui/Geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QFont formFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed"),
                   QStringLiteral("DejaVu Sans")});
    f.setPixelSize(10);
    return f;
}

Qt::WindowFlags fixedDialogFlags()
{
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint;
}

QPoint centredOrigin(const QSize& screen, const QSize& window)
{
    // A width of 1024 and a window of 301 give 723 / 2 = 361; a window of 1101 gives -77 / 2 =
    // -38.
    return QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
}

void CenterForm(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->geometry();
    // Before the first show the frame is not known yet; the window's own size stands for it.
    const QSize outer = window->isVisible() ? window->frameGeometry().size() : window->size();
    // The screen's own corner is added because a second monitor seldom starts at 0,0.
    window->move(available.topLeft() + centredOrigin(available.size(), outer));
}
