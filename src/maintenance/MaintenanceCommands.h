#pragma once

#include "maintenance/Maintenance.h"

class MainView;
class Platform;
struct AppState;

// "Очистить" and "Сжать базу" of the main window.
class MaintenanceCommands
{
public:
    MaintenanceCommands(MainView& view, AppState& state, Platform& platform);
    ~MaintenanceCommands();

    // Click of Command1: empties the temporary traffic table.
    void Command1_Click();
    // Click of Command2(3): compacts the database file in place.
    void Command2_3_Click();

    // F1, or a right-click on the window's bare surface: "О программе".
    void showAbout();

    // Tests shorten the wait for a locked file.
    Maintenance::CompactOptions compactOptions;

private:
    MainView& m_view;
    AppState& m_state;
    Platform& m_platform;
};
