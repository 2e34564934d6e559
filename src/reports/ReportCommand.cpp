/*
 * Checks what the report frame's controls hold, turns it into a ReportInput, has runReport write
 * the files and hands them to the browser. The two period days live in the shared AppState: the
 * Label2 handlers write them and Command2_0_Click reads them, so a pick and a typed day end in the
 * same place. The paths of the last successful run are kept for lblStatus_DblClick, which opens
 * them again without a new run.
 */
#include "reports/ReportCommand.h"

#include "common/AppState.h"
#include "common/Progress.h"
#include "reports/Form3.h"
#include "reports/ReportFiles.h"
#include "common/DayText.h"
#include "reports/ReportPeriod.h"
#include "reports/ReportRun.h"
#include "ui/ClickableLabel.h"
#include "ui/Guard.h"
#include "ui/MainView.h"
#include "ui/Platform.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>

// The frame's pointers are copied but the controls are not owned; view, state and platform are
// held by reference, so all of them must outlive this object.
ReportCommand::ReportCommand(MainView& view, const Frame& frame, AppState& state, Platform& platform)
    : m_view(view), m_frame(frame), m_state(state), m_platform(platform)
{
}

void ReportCommand::Command2_0_Click()
{
    if (m_state.PeriodStart.isNull() || m_state.PeriodEnd.isNull()) {
        m_platform.message(m_view.widget(),
                           QStringLiteral("Обязательно введите дату начала и конца отчетного периода"));
        return;
    }
    // Equal days pass: they make a period of one day.
    if (m_state.PeriodStart > m_state.PeriodEnd) {
        m_platform.message(m_view.widget(), ReportPeriod::kWrongOrder);
        return;
    }
    ReportInput input;
    input.logins = m_view.selectedLogins();
    if (input.logins.isEmpty()) {
        m_platform.message(m_view.widget(), QStringLiteral("Выберите пользователей для отчета."));
        return;
    }
    input.periodStart = m_state.PeriodStart;
    input.periodEnd = m_state.PeriodEnd;
    input.options.table = targetTable(m_frame.Check1->isChecked());
    // Unchecked gives 9 site rows per user before the rest is grouped, checked gives 4294967296.
    input.options.siteLimit = m_frame.Check2->isChecked() ? ReportLimits::kAllSites : ReportLimits::kDefaultSites;
    input.options.threshold = 0;
    input.options.summary = m_frame.Check4->isChecked();
    if (m_frame.Check3->isChecked()) {
        // "2" gives 2048 bytes; a text that starts with no number gives 0, which means no
        // threshold. "-1" gives -1024, so the box is reset and the report still runs, unfiltered.
        input.options.threshold = thresholdBytes(m_frame.Text1->text());
        if (input.options.threshold < 0) {
            m_frame.Text1->setText(QStringLiteral("2"));
            input.options.threshold = 0;
            m_platform.message(m_view.widget(),
                               QStringLiteral("Число байт входящего траффика не может быть отрицательным "
                                              "числом, потому фильтр будет игнорирован!"));
            // setChecked does not emit clicked(), so the handler is called here to grey out the
            // threshold controls.
            m_frame.Check3->setChecked(false);
            Check3_Click();
        }
    }

    ReportPaths paths;
    m_view.setBusy(true);
    const Progress progress = statusLineProgress(m_view, m_platform);
    const bool written = guarded(m_platform, m_view.widget(), [&] {
        paths = runReport(m_state.db, m_state.users, input, ReportFiles::temporaryFolder(), progress);
    });
    // Enabled before any message box, so the administrator can answer it.
    m_view.setBusy(false);
    // After a failed run m_lastPaths still names the files of the last good one.
    if (!written)
        return;
    m_lastPaths = paths;
    // The files stay named on the status line, so the reports can be found once the browser is gone.
    QStringList files{paths.traffic, paths.sites};
    if (!paths.summary.isEmpty())
        files << paths.summary;
    // Only this list is converted for display; paths keeps its own separators.
    for (QString& file : files)
        file = QDir::toNativeSeparators(file);
    m_view.SetResultStatus(files.join(QStringLiteral("\r\n")));
    ShowReports(paths);
}

void ReportCommand::lblStatus_DblClick()
{
    // Empty until a run has succeeded, so an early double-click does nothing.
    if (!m_lastPaths.traffic.isEmpty())
        ShowReports(m_lastPaths);
}

void ReportCommand::ShowReports(const ReportPaths& paths)
{
    QStringList files{paths.traffic, paths.sites};
    if (!paths.summary.isEmpty())
        files << paths.summary;
    // Told later, when an opener fails: the window may be gone by then.
    m_platform.openInBrowser(
        files, [&platform = m_platform, parent = QPointer<QWidget>(m_view.widget()), paths](Platform::NotOpened why) {
            // The QPointer turns null once the widget is destroyed, and then nothing is shown. The
            // lambda holds its own copy of paths, since the caller's may be gone by now.
            if (parent)
                platform.message(parent, why == Platform::NotOpened::AsRoot ? reportsNotOpenedForRootMessage(paths)
                                                                            : reportsNotOpenedMessage(paths));
        });
}

void ReportCommand::Label2_Click(int index)
{
    // A reference into the state, so the assignment after the dialog changes the period itself.
    QDate& day = index == 0 ? m_state.PeriodStart : m_state.PeriodEnd;

    Form3 dialog(m_view.widget());
    // Before the first pick the field holds no day; the calendar then starts at today.
    const QDate shown = qBound(DayText::kFirstDay, day.isNull() ? QDate::currentDate() : day, DayText::kLastDay);
    dialog.Calendar1->setSelectedDate(shown);
    // Whichever way the dialog closes, the day it shows is taken.
    m_platform.exec(dialog);
    day = dialog.Calendar1->selectedDate();
    m_frame.Label2[index]->setText(DayText::of(day));
}

// The order of the two days is not compared here but when the report is started, so they can be
// entered in either order.
void ReportCommand::Label2_Typed(int index, const QDate& day)
{
    (index == 0 ? m_state.PeriodStart : m_state.PeriodEnd) = day;
    m_frame.Label2[index]->setText(DayText::of(day));
}

// Neither the state nor the label changes, so the day accepted before stays in force.
void ReportCommand::Label2_Wrong(const QString& typed)
{
    m_view.SetStatus(QStringLiteral("Неверная дата: ") + typed +
                     QStringLiteral(". Дата вводится в виде ММ/ДД/ГГ (месяц, день, год), например 12/10/04"));
}

void ReportCommand::Check3_Click()
{
    // Follows the box's present state instead of toggling, so it is also right after a change made
    // by code.
    const bool on = m_frame.Check3->isChecked();
    m_frame.Text1->setEnabled(on);
    m_frame.Label4->setEnabled(on);
}
