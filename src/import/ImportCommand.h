#pragma once

#include <memory>

class MainView;
class Form2;
class Platform;
struct AppState;

// "Импорт" of the main window: the import dialog and its batch.
class ImportCommand
{
public:
    ImportCommand(MainView& view, AppState& state, Platform& platform);
    ~ImportCommand();

    // Click of Command2(1): the dialog, made at its first showing and kept, then the user list anew.
    void Command2_1_Click();

    // The dialog once it has been shown; null before.
    Form2* dialog() const { return m_form2.get(); }

private:
    MainView& m_view;
    AppState& m_state;
    Platform& m_platform;
    std::unique_ptr<Form2> m_form2;
};
