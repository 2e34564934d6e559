#include "ui/IndexProgressWindow.h"

#include "common/Texts.h"
#include "ui/DialogBorder.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QProgressDialog>

#include <memory>

namespace {

// Its work cannot be stopped: no close box, and neither Escape nor the window manager's close takes it away.
class IndexProgressDialog : public QProgressDialog
{
public:
    IndexProgressDialog()
        : QProgressDialog(Texts::kIndexBuilding, QString(), 0, 100, nullptr,
                          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {
        // An X11 window manager (openbox among them) keeps a title bar's buttons whatever a window asks:
        // there the window has its border only, as the program's other fixed dialogs.
        keepDialogBorder(this);
    }

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void reject() override {}
};

} // namespace

Database::IndexProgress indexProgressWindow()
{
    auto window = std::make_shared<std::unique_ptr<QProgressDialog>>();
    return [window](int percent) {
        if (!*window) {
            auto shown = std::make_unique<IndexProgressDialog>();
            shown->setObjectName(QStringLiteral("indexProgress"));
            shown->setWindowTitle(Texts::kAppTitle);
            // Nothing to cancel: the open needs the index, and the engine builds it in one step.
            shown->setCancelButton(nullptr);
            shown->setMinimumDuration(0);
            // The window manager draws the title beside its buttons: as wide as the message boxes keep it.
            shown->setMinimumWidth(QFontMetrics(shown->font()).horizontalAdvance(Texts::kAppTitle) * 3 / 2 + 120);
            shown->setAutoClose(false);
            shown->setAutoReset(false);
            *window = std::move(shown);
            (*window)->show();
        }
        (*window)->setValue(percent);
        // Painted, but no click reaches a window while the engine is inside the open.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (percent >= 100)
            window->reset();
    };
}
