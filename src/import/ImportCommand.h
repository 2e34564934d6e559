#pragma once

class Form1;
class Platform;
struct AppState;

// "Импорт" of the main window: the import dialog and its batch.
class ImportCommand
{
public:
    ImportCommand(Form1& form, AppState& state, Platform& platform);
    ~ImportCommand();

    // Click of Command2(1).
    void Command2_1_Click();

private:
    Form1& m_form;
    AppState& m_state;
    Platform& m_platform;
};
