#pragma once

#include "import/ImportLedger.h"

#include <QDialog>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QAction;
class QListWidget;
class QMenu;
class QPoint;
class QPushButton;

class DirList;
class MainView;
class Platform;
struct AppState;

// The import dialog: a drive, a folder and log files to pick, the choice of the temporary table,
// and the batch. It is made once and only hidden afterwards, so its state carries over.
class Form2 : public QDialog
{
    Q_OBJECT
public:
    Form2(MainView& view, AppState& state, Platform& platform);
    ~Form2() override;

    void Form_Load();
    void Drive1_Change();
    void Dir1_Change();
    void List1_DblClick();
    void Command1_Click(int index);
    // A right-click on a file of List1: where the ledger knows the file (by path, size and modification
    // time) for the table the check box names, the menu offers to undo its newest import.
    void List1_ContextMenu(const QPoint& pos);
    void mnuUndoImport_Click();

    // The folder of Dir1 with a trailing separator, as file paths are made from it.
    QString folderPath() const;
    bool busy() const { return m_busy; }
    // While a batch waits for a database that another program holds: only "Отмена" (and Escape) can be
    // used then, and they end the wait.
    bool waiting() const { return m_waiting; }
    // How long the batch waits for a file that another program holds (shorter in tests).
    int importBusyWaitMs = 10 * 60 * 1000;

    QLabel* Label1 = nullptr;
    QComboBox* Drive1 = nullptr;
    DirList* Dir1 = nullptr;
    QListWidget* List1 = nullptr;
    QCheckBox* Check1 = nullptr;
    // Lines that do not parse are skipped and counted rather than refusing their file.
    QCheckBox* Check2 = nullptr;
    QPushButton* Command1[2] = {};
    QMenu* mnuImportFile = nullptr;
    QAction* mnuUndoImport = nullptr;
    // Shows the menu; tests put their own here, since the real popup runs a loop of its own.
    std::function<void(QMenu& menu, const QPoint& globalPos)> popup;

public slots:
    // Escape and the window manager's close act as "Отмена"; while a batch runs, only where it waits.
    void reject() override;

private:
    void runBatch();
    void closeDialog();
    void startWaiting();
    void endWaiting();

    MainView& m_view;
    AppState& m_state;
    Platform& m_platform;
    bool m_busy = false;
    bool m_waiting = false;
    bool m_cancelWait = false;
    bool m_loaded = false;
    // The import the file menu stands for while it is shown.
    std::optional<LedgerEntry> m_menuImport;
    // The folder last shown on each drive, so coming back to a drive finds it again.
    QHash<QString, QString> m_driveFolders;
    QString m_drive;
};
