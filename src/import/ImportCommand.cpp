#include "import/ImportCommand.h"

#include "shell/Form1.h"

ImportCommand::ImportCommand(Form1& form, AppState& state, Platform& platform)
    : m_form(form), m_state(state), m_platform(platform)
{
}

ImportCommand::~ImportCommand() = default;

void ImportCommand::Command2_1_Click()
{
    m_form.FillUserList();
}
