#include "maintenance/MaintenanceCommands.h"

#include "shell/Form1.h"

MaintenanceCommands::MaintenanceCommands(Form1& form, AppState& state, Platform& platform)
    : m_form(form), m_state(state), m_platform(platform)
{
}

MaintenanceCommands::~MaintenanceCommands() = default;

void MaintenanceCommands::Command1_Click() {}

void MaintenanceCommands::Command2_3_Click() {}
