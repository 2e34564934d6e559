#include "shell/QtPlatform.h"

#include "common/Texts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QUrl>

QtPlatform::QtPlatform()
{
    m_clock.start();
}

void QtPlatform::message(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, Texts::kAppTitle, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int QtPlatform::exec(QDialog& dialog)
{
    return dialog.exec();
}

bool QtPlatform::openInBrowser(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtPlatform::processEvents()
{
    QCoreApplication::processEvents();
}

double QtPlatform::seconds()
{
    return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
}
