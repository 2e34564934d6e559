#pragma once

#include "ui/Platform.h"

#include <QElapsedTimer>

class QtPlatform : public Platform
{
public:
    QtPlatform();
    void message(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    int exec(QDialog& dialog) override;
    bool openInBrowser(const QString& path) override;
    void processEvents() override;
    double seconds() override;

private:
    QElapsedTimer m_clock;
};
