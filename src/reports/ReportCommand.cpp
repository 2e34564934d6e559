#include "reports/ReportCommand.h"

#include "shell/Form1.h"

ReportCommand::ReportCommand(Form1& form, AppState& state, Platform& platform)
    : m_form(form), m_state(state), m_platform(platform)
{
}

ReportCommand::~ReportCommand() = default;

void ReportCommand::Command2_0_Click() {}

void ReportCommand::Label2_Click(int) {}

void ReportCommand::Check3_Click() {}
