#include "import/ImportCommand.h"

#include "import/Form2.h"
#include "shell/Form1.h"
#include "ui/Guard.h"
#include "ui/Platform.h"

ImportCommand::ImportCommand(Form1& form, AppState& state, Platform& platform)
    : m_form(form), m_state(state), m_platform(platform)
{
}

ImportCommand::~ImportCommand() = default;

void ImportCommand::Command2_1_Click()
{
    if (!m_form2) {
        m_form2 = std::make_unique<Form2>(m_form, m_state, m_platform);
        m_form2->Form_Load();
    }
    m_platform.exec(*m_form2);
    guarded(m_platform, &m_form, [this] { m_form.FillUserList(); });
}
