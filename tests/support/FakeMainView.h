#pragma once

#include "ui/MainView.h"
#include "ui/UserList.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

// A main window as the commands and dialogs see it, without the real one: it records the status texts,
// the busy switches and the list's refills, and gives the selection the test sets.
class FakeMainView : public MainView
{
public:
    FakeMainView() : m_list(new UserList(&m_window)) {}

    void SetStatus(const QString& text) override { statuses << text; }
    void SetResultStatus(const QString& text) override { resultStatuses << text; }
    QStringList selectedLogins() const override { return selected; }
    void FillUserList() override
    {
        ++fills;
        if (onFill)
            onFill();
    }
    void setBusy(bool busy) override
    {
        busySwitches << busy;
        m_window.setEnabled(!busy);
    }
    UserList& userList() override { return *m_list; }
    QWidget* widget() override { return &m_window; }

    QStringList statuses;
    QStringList resultStatuses;
    QStringList selected;
    QList<bool> busySwitches;
    int fills = 0;
    std::function<void()> onFill;

private:
    QWidget m_window;
    UserList* m_list;
};
