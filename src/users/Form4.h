#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class Platform;
struct AppState;

// The name entry dialog: a login and a display name, or a group name in its group mode. It only
// records which button closed it; the callers preset and read the boxes.
class Form4 : public QDialog
{
    Q_OBJECT
public:
    // Loading: the dialog is made and centred once; it keeps its texts until it is deleted.
    Form4(AppState& state, QWidget* parent = nullptr);
    ~Form4() override;

    // Shows the dialog modally and tells whether "Принять" closed it; any other way of closing
    // it (Escape, the window manager) counts as "Отменить".
    bool showModal(Platform& platform);
    // Both buttons: index 0 "Принять", 1 "Отменить".
    void Command1_Click(int index);
    // The group mode hides the display-name row and asks for a name; leaving it restores the
    // design captions.
    void setGroupMode(bool on);

    void reject() override;

    QLabel* Label1[2] = {};
    QLineEdit* Text1[2] = {};
    QPushButton* Command1[2] = {};

private:
    AppState& m_state;
};
