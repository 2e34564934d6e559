/*
 * Runs the window's clear, compact and about actions on the database held in the shared AppState.
 * Clearing works through the open connection. Compacting first waits for other writers, then
 * closes that connection, compacts by location and opens the database again, so the order of its
 * steps matters.
 */
#include "maintenance/MaintenanceCommands.h"

#include "common/AppState.h"
#include "common/Progress.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "maintenance/AboutBox.h"
#include "ui/Guard.h"
#include "ui/MainView.h"
#include "ui/Platform.h"

MaintenanceCommands::MaintenanceCommands(MainView& view, AppState& state, Platform& platform)
    : m_view(view), m_state(state), m_platform(platform)
{
}

MaintenanceCommands::~MaintenanceCommands() = default;

void MaintenanceCommands::Command1_Click()
{
    if (!m_platform.question(m_view.widget(), QStringLiteral("Очистить временную базу?")))
        return;
    // The done message sits inside the guarded body, so a throw from clearTemp skips it.
    guarded(m_platform, m_view.widget(), [this] {
        Maintenance::clearTemp(m_state.db);
        m_platform.message(m_view.widget(), Maintenance::kClearDone);
    });
}

void MaintenanceCommands::Command2_3_Click()
{
    if (m_state.db.readOnly()) {
        m_platform.message(m_view.widget(), ReadOnlyFile(m_state.db.location()).message());
        return;
    }
    // Another program's write lock is waited for as the window's other writes wait for it (said at once, a
    // box with "Отмена"); given up, the compaction says so in its own words.
    QString busy;
    const bool waited = guarded(m_platform, m_view.widget(), [this, &busy] {
        try {
            Maintenance::awaitWriters(m_state.db);
        } catch (const DbError& e) {
            // Only a busy lock becomes a text here; any other database error goes on to guarded.
            if (e.code() != DbCode::Busy)
                throw;
            busy = Maintenance::failureMessage(failureReason(e));
        }
    });
    if (!waited)
        return;
    if (!busy.isEmpty()) {
        m_platform.message(m_view.widget(), busy);
        return;
    }
    // compactDatabase opens connections of its own, and this handle must not be open meanwhile.
    m_state.db.Close();
    m_view.setBusy(true);
    const Progress progress = statusLineProgress(m_view, m_platform);
    const Maintenance::CompactResult result = Maintenance::compactDatabase(m_state.database, progress, compactOptions);
    m_view.setBusy(false);
    // Runs after a failed compaction too, since the handle was closed above; the outcome is shown
    // only once the database is open again.
    if (!guarded(m_platform, m_view.widget(), [this] { m_state.db.open(m_state.database); }))
        return;
    m_platform.message(m_view.widget(), result.message());
}

void MaintenanceCommands::showAbout()
{
    AboutBox box(m_state.database, m_view.widget());
    m_platform.exec(box);
}
