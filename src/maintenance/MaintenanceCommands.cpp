#include "maintenance/MaintenanceCommands.h"

#include "common/AppState.h"
#include "common/Progress.h"
#include "shell/Form1.h"
#include "ui/Guard.h"
#include "ui/Platform.h"

MaintenanceCommands::MaintenanceCommands(Form1& form, AppState& state, Platform& platform)
    : m_form(form), m_state(state), m_platform(platform)
{
}

MaintenanceCommands::~MaintenanceCommands() = default;

void MaintenanceCommands::Command1_Click()
{
    guarded(m_platform, &m_form, [this] {
        Maintenance::clearTemp(m_state.db);
        m_platform.message(&m_form, Maintenance::kClearDone);
    });
}

void MaintenanceCommands::Command2_3_Click()
{
    m_state.db.Close();
    m_form.setEnabled(false);
    Progress progress;
    progress.setStatus = [this](const QString& text) { m_form.SetStatus(text); };
    progress.processEvents = [this] { m_platform.processEvents(); };
    const Maintenance::CompactResult result =
        Maintenance::compactDatabase(m_state.databasePath, progress, compactOptions);
    m_form.setEnabled(true);
    if (!guarded(m_platform, &m_form, [this] { m_state.db.OpenDatabase(m_state.databasePath); }))
        return;
    m_platform.message(&m_form, result.message());
}
