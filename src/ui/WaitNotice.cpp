#include "ui/WaitNotice.h"

#include "common/Texts.h"
#include "ui/Geometry.h"
#include "ui/Platform.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The wait steps at most every 200 ms; this long without one, it is over.
constexpr int kOverAfterMs = 500;

} // namespace

WaitNotice::WaitNotice(Platform& platform, std::function<QString()> status,
                       std::function<void(const QString&)> setStatus)
    : m_platform(platform), m_status(std::move(status)), m_setStatus(std::move(setStatus))
{
    m_check.setInterval(100);
    connect(&m_check, &QTimer::timeout, this, [this] {
        if (m_lastStep.isValid() && m_lastStep.elapsed() < kOverAfterMs)
            return;
        over();
    });
}

WaitNotice::~WaitNotice() = default;

Database::BusyWait WaitNotice::busyWait()
{
    return {kWindowBusyWaitMs, 0, [this] { began(); }, [this] { ticked(); }, [this] { return cancelled(); }};
}

void WaitNotice::began()
{
    m_lastStep.start();
    if (!m_shown) {
        m_shown = true;
        m_cancel = false;
        m_before = m_status();
        // Over the window whose command waits (a dialog of its own, or the main window).
        QWidget* parent = QApplication::activeModalWidget();
        if (!parent)
            parent = QApplication::activeWindow();
        m_box = std::make_unique<QDialog>(parent, fixedDialogFlags() | Qt::WindowTitleHint);
        m_box->setObjectName(QStringLiteral("WaitBox"));
        m_box->setWindowTitle(Texts::kAppTitle);
        m_box->setFont(formFont());
        // No other window takes a click or a key meanwhile: the command that waits holds the database.
        m_box->setWindowModality(Qt::ApplicationModal);
        auto* text = new QLabel(Texts::kDatabaseWaiting, m_box.get());
        text->setObjectName(QStringLiteral("WaitText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        auto* cancel = new QPushButton(QStringLiteral("Отмена"), m_box.get());
        cancel->setObjectName(QStringLiteral("WaitCancel"));
        auto* layout = new QVBoxLayout(m_box.get());
        layout->addWidget(text);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel);
        buttons->addStretch();
        layout->addLayout(buttons);
        m_box->setFixedWidth(twips(4800));
        // Fixed, as the program's other windows: nothing to maximise.
        m_box->setFixedHeight(m_box->sizeHint().height());
        // Escape and the window manager's close end the wait as "Отмена" does.
        connect(cancel, &QPushButton::clicked, m_box.get(), &QDialog::reject);
        connect(m_box.get(), &QDialog::rejected, this, [this] { m_cancel = true; });
        m_box->show();
        cancel->setFocus(Qt::OtherFocusReason);
    }
    m_setStatus(Texts::kDatabaseWaiting);
    m_check.start();
}

void WaitNotice::ticked()
{
    m_lastStep.start();
    // The box's "Отмена" and Escape must get through; its modality keeps every other window's input out.
    m_platform.processEvents();
}

bool WaitNotice::cancelled()
{
    // Once: the wait it ends fails as busy, and the next one is a wait of its own.
    return std::exchange(m_cancel, false);
}

void WaitNotice::over()
{
    m_check.stop();
    m_shown = false;
    m_cancel = false;
    m_box.reset();
    // Where the command has said something of its own meanwhile, that stays.
    if (m_status() == Texts::kDatabaseWaiting)
        m_setStatus(m_before);
}
