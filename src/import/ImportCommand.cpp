/*
 * Opens the import dialog on a click and refills the user list once exec returns.
 */
#include "import/ImportCommand.h"

#include "import/Form2.h"
#include "ui/Guard.h"
#include "ui/MainView.h"
#include "ui/Platform.h"

ImportCommand::ImportCommand(MainView& view, AppState& state, Platform& platform)
    : m_view(view), m_state(state), m_platform(platform)
{
}

// Defined here, where Form2 is complete: unique_ptr cannot delete a type that is only declared.
ImportCommand::~ImportCommand() = default;

void ImportCommand::Command2_1_Click()
{
    if (!m_form2) {
        m_form2 = std::make_unique<Form2>(m_view, m_state, m_platform);
        m_form2->Form_Load();
    }
    m_platform.exec(*m_form2);
    guarded(m_platform, m_view.widget(), [this] { m_view.FillUserList(); });
}
