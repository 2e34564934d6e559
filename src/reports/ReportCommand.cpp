#include "reports/ReportCommand.h"

#include "reports/Form3.h"
#include "reports/ReportFiles.h"
#include "reports/ReportPeriod.h"
#include "reports/ReportRun.h"
#include "shell/AppState.h"
#include "shell/ClickableLabel.h"
#include "shell/Form1.h"
#include "shell/Guard.h"
#include "shell/Platform.h"
#include "shell/Progress.h"
#include "shell/UserList.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

ReportCommand::ReportCommand(Form1& form, AppState& state, Platform& platform)
    : m_form(form), m_state(state), m_platform(platform)
{
}

ReportCommand::~ReportCommand() = default;

QStringList ReportCommand::selectedLogins() const
{
    QStringList logins;
    for (int i = 0; i < m_form.List1->count(); ++i)
        if (m_form.List1->item(i)->isSelected())
            logins << m_form.List1->item(i)->text();
    return logins;
}

void ReportCommand::Command2_0_Click()
{
    if (m_state.PeriodStart.isEmpty() || m_state.PeriodEnd.isEmpty()) {
        m_platform.message(&m_form, QStringLiteral("Обязательно введите дату начала и конца отчетного периода"));
        return;
    }
    ReportInput input;
    input.logins = selectedLogins();
    if (input.logins.isEmpty()) {
        m_platform.message(&m_form, QStringLiteral("Выберите пользователей для отчета."));
        return;
    }
    input.periodStart = m_state.PeriodStart;
    input.periodEnd = m_state.PeriodEnd;
    input.options.table = m_form.Check1->isChecked() ? QStringLiteral("Tmp") : QStringLiteral("Traf");
    input.options.siteLimit = m_form.Check2->isChecked() ? ReportLimits::kAllSites : ReportLimits::kDefaultSites;
    input.options.threshold = 0;
    input.options.summary = m_form.Check4->isChecked();
    if (m_form.Check3->isChecked()) {
        input.options.threshold = thresholdBytes(m_form.Text1->text());
        if (input.options.threshold < 0) {
            m_form.Text1->setText(QStringLiteral("2"));
            input.options.threshold = 0;
            m_platform.message(&m_form, QStringLiteral("Число байт входящего траффика не может быть отрицательным "
                                                       "числом, потому фильтр будет игнорирован!"));
            m_form.Check3->setChecked(false);
            Check3_Click();
        }
    }

    ReportPaths paths;
    m_form.setEnabled(false);
    Progress progress;
    progress.setStatus = [this](const QString& text) { m_form.SetStatus(text); };
    progress.processEvents = [this] { m_platform.processEvents(); };
    const bool written = guarded(m_platform, &m_form, [&] {
        paths = runReport(m_state.db, m_state.users, input, ReportFiles::temporaryFolder(), progress);
    });
    // Enabled before any message box, so the administrator can answer it.
    m_form.setEnabled(true);
    if (written)
        ShowReports(paths);
}

void ReportCommand::ShowReports(const ReportPaths& paths)
{
    if (!m_platform.openInBrowser(paths.traffic) || !m_platform.openInBrowser(paths.sites) ||
        (!paths.summary.isEmpty() && !m_platform.openInBrowser(paths.summary)))
        m_platform.message(&m_form, reportsNotOpenedMessage(paths));
}

void ReportCommand::Label2_Click(int index)
{
    QString& text = index == 0 ? m_state.PeriodStart : m_state.PeriodEnd;
    std::int32_t& serial = index == 0 ? m_state.PeriodStartDay : m_state.PeriodEndDay;

    Form3 dialog(&m_form);
    // Before the first pick the field holds no day; the calendar then starts at today.
    QDate shown = serial == 0 ? QDate::currentDate() : ReportPeriod::fromSerial(serial);
    shown = qBound(ReportPeriod::kFirstDay, shown, ReportPeriod::kLastDay);
    dialog.Calendar1->setSelectedDate(shown);
    // Whichever way the dialog closes, the day it shows is taken.
    m_platform.exec(dialog);
    const QDate picked = dialog.Calendar1->selectedDate();
    serial = ReportPeriod::serial(picked);
    text = ReportPeriod::dayText(picked);
    m_form.Label2[index]->setText(text);
}

void ReportCommand::Check3_Click()
{
    const bool on = m_form.Check3->isChecked();
    m_form.Text1->setEnabled(on);
    m_form.Label4->setEnabled(on);
}
