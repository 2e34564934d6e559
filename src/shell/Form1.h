#pragma once

#include "ui/MainView.h"

#include <QHash>
#include <QWidget>

#include <cstdint>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class DayField;
class UserList;
struct AppState;
class Platform;

class ImportCommand;
class ReportCommand;
class UserMenu;
class MaintenanceCommands;
class WaitNotice;

// The main window: the user list, the report frame, the import, compaction and clearing
// buttons and the status line. The work behind the buttons lives in the subsystems' commands.
class Form1 : public QWidget, public MainView
{
    Q_OBJECT
public:
    Form1(AppState& state, Platform& platform, QWidget* parent = nullptr);
    ~Form1() override;

    // Startup before the first show: centres the window, opens the database, fills the list
    // and shows the load time. False, after the engine's message, when the file cannot be opened.
    bool Form_Load();

    void SetStatus(const QString& text) override;
    void SetResultStatus(const QString& text) override;
    // The one way List1 is filled: every login of the table in login order, keeping the selection.
    void FillUserList() override;
    QStringList selectedLogins() const override;
    void setBusy(bool busy) override;
    UserList& userList() override { return *List1; }
    QWidget* widget() override { return this; }
    // What the database lets the window do: on one open for reading only, every action that writes is
    // disabled, with the read-only text as its tooltip and on the status line. Returns that text, or empty.
    QString showWriteState();
    // Routes the clicks of the Command2 array by index.
    void Command2_Click(int index);

    AppState& state() { return m_state; }
    Platform& platform() { return m_platform; }

    // The controls, by the names the window was designed with.
    QLabel* Label3 = nullptr;
    UserList* List1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QLabel* Label1[2] = {};
    DayField* Label2[2] = {};
    QCheckBox* Check1 = nullptr;
    QCheckBox* Check2 = nullptr;
    QCheckBox* Check3 = nullptr;
    // "Сводка": the summary as a third report.
    QCheckBox* Check4 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Command1 = nullptr;
    // Members 0 "Отчет", 1 "Импорт" and 3 "Сжать базу"; 2 does not exist.
    QPushButton* Command2[4] = {};
    QLabel* lblStatus = nullptr;

    ImportCommand& importCommand() { return *m_import; }
    ReportCommand& reportCommand() { return *m_report; }
    UserMenu& userMenu() { return *m_userMenu; }
    MaintenanceCommands& maintenance() { return *m_maintenance; }

protected:
    // A refusal for want of rights: the database is opened again, which asks anew what it allows.
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Activated again: the list is refilled where another window or an import changed the database meanwhile.
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void buildControls();
    void installHints();

    AppState& m_state;
    Platform& m_platform;
    // The hint each control shows under the pointer; controls not listed keep the status line.
    QHash<QObject*, QString> m_hints;
    // The last report's files while the status line names them; empty once another text came.
    QString m_resultStatus;
    // The change counter as the list was last filled; -1 before the first fill or where the database has none.
    std::int64_t m_seenChanges = -1;
    // A refill on activation failed: not tried again on every activation (its message would come back
    // each time it closes) until the list is filled again otherwise.
    bool m_activationRefillFailed = false;
    std::unique_ptr<ImportCommand> m_import;
    std::unique_ptr<ReportCommand> m_report;
    std::unique_ptr<UserMenu> m_userMenu;
    std::unique_ptr<MaintenanceCommands> m_maintenance;
    std::unique_ptr<WaitNotice> m_waitNotice;
};
