#pragma once

#include <QDialog>
#include <QHash>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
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

    // The folder of Dir1 with a trailing separator, as file paths are made from it.
    QString folderPath() const;
    bool busy() const { return m_busy; }
    // How long the batch waits for a file that another program holds (shorter in tests).
    int importBusyWaitMs = 10 * 60 * 1000;

    QLabel* Label1 = nullptr;
    QComboBox* Drive1 = nullptr;
    DirList* Dir1 = nullptr;
    QListWidget* List1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QPushButton* Command1[2] = {};

public slots:
    // Escape and the window manager's close act as "Отмена", except while a batch runs.
    void reject() override;

private:
    void runBatch();
    void closeDialog();

    MainView& m_view;
    AppState& m_state;
    Platform& m_platform;
    bool m_busy = false;
    bool m_loaded = false;
    // The folder last shown on each drive, so coming back to a drive finds it again.
    QHash<QString, QString> m_driveFolders;
    QString m_drive;
};
