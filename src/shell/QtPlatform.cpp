#include "shell/QtPlatform.h"

#include "common/OpenerQueue.h"
#include "common/Texts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// A box as narrow as a short question would cut its own title, which the window manager draws
// beside its buttons; a spacer under the buttons keeps the box wide enough for the title.
void roomForTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int width = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) * 3 / 2 + 120;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

QtPlatform::QtPlatform()
{
    m_clock.start();
}

QtPlatform::~QtPlatform() = default;

void QtPlatform::message(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, Texts::kAppTitle, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    roomForTitle(box);
    box.exec();
}

bool QtPlatform::question(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, Texts::kAppTitle, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    // Enter on a question that removes something must not remove it.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    roomForTitle(box);
    box.exec();
    return box.clickedButton() == yes;
}

int QtPlatform::exec(QDialog& dialog)
{
    return dialog.exec();
}

void QtPlatform::openInBrowser(const QStringList& paths, std::function<void(NotOpened why)> failed)
{
#ifdef Q_OS_UNIX
    // The usual browsers refuse to run for root, often after the opener has already said yes:
    // better to name the files at once.
    if (::geteuid() == 0) {
        if (failed)
            failed(NotOpened::AsRoot);
        return;
    }
#endif
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!m_openers)
        m_openers = std::make_unique<OpenerQueue>(QStringLiteral("xdg-open"), QStringList());
    m_openers->open(paths, [failed = std::move(failed)] {
        if (failed)
            failed(NotOpened::Failed);
    });
#else
    // The desktop's shell hands each file over and returns: one after another, in order.
    for (const QString& path : paths)
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
            if (failed)
                failed(NotOpened::Failed);
            return;
        }
#endif
}

void QtPlatform::processEvents()
{
    QCoreApplication::processEvents();
}

double QtPlatform::seconds()
{
    return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
}
