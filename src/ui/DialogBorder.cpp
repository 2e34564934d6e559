#include "ui/DialogBorder.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#ifdef KELVORA_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace {

#ifdef KELVORA_HAVE_XCB
void askForBorderOnly(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    static const char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!reply)
        return;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    // Flags (functions and decorations given), functions (move only: no close, no resize),
    // decorations (the border only), input mode, status.
    const std::uint32_t hints[5] = {1u | 2u, 4u, 2u, 0u, 0u};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom, atom, 32, 5, hints);
    xcb_flush(c);
}
#endif

// Qt writes the hints when it makes the native window; a show comes after that and before the
// window is mapped, so the window manager finds the border at the first show and every later one.
class BorderKeeper : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
#ifdef KELVORA_HAVE_XCB
        if (event->type() == QEvent::Show && QGuiApplication::platformName() == QLatin1String("xcb"))
            askForBorderOnly(static_cast<QWidget*>(watched));
#else
        Q_UNUSED(watched);
        Q_UNUSED(event);
#endif
        return false;
    }
};

} // namespace

void keepDialogBorder(QWidget* dialog)
{
    dialog->installEventFilter(new BorderKeeper(dialog));
}
