#pragma once

#include "ui/Platform.h"

#include <QElapsedTimer>

#include <memory>

class OpenerQueue;

class QtPlatform : public Platform
{
public:
    QtPlatform();
    ~QtPlatform() override;
    void message(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    int exec(QDialog& dialog) override;
    void openInBrowser(const QStringList& paths, std::function<void(NotOpened why)> failed) override;
    void processEvents() override;
    double seconds() override;

private:
    QElapsedTimer m_clock;
    std::unique_ptr<OpenerQueue> m_openers;
};
