#include "shell/QtPlatform.h"

#include "common/Texts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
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

bool QtPlatform::ask(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, Texts::kAppTitle, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("question"));
    box.setTextFormat(Qt::PlainText);
    // The answers in the program's own words, whatever translation Qt has at hand.
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    yes->setObjectName(QStringLiteral("yes"));
    no->setObjectName(QStringLiteral("no"));
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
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
