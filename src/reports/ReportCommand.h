#pragma once

#include "reports/ReportRun.h"

class ClickableLabel;
class MainView;
class Platform;
class QCheckBox;
class QLabel;
class QLineEdit;
struct AppState;

// The report frame of the main window: the period, the options and "Отчет".
class ReportCommand
{
public:
    // The report frame's controls, which the main window owns.
    struct Frame
    {
        QCheckBox* Check1;
        QCheckBox* Check2;
        QCheckBox* Check3;
        QCheckBox* Check4;
        QLineEdit* Text1;
        QLabel* Label4;
        ClickableLabel* Label2[2];
    };

    ReportCommand(MainView& view, const Frame& frame, AppState& state, Platform& platform);
    ~ReportCommand() = default;

    // Click of Command2(0).
    void Command2_0_Click();
    // Click of Label2(index): picks the first (0) or last (1) day of the period.
    void Label2_Click(int index);
    // A day typed into Label2(index), and a typed text that names none.
    void Label2_Typed(int index, const QDate& day);
    void Label2_Wrong(const QString& typed);
    // Click of Check3: the threshold box follows it.
    void Check3_Click();

    // Opens the reports (and the summary) in the browser; names the files when it cannot.
    void ShowReports(const ReportPaths& paths);
    // Double-click on the status line: the last run's files once more.
    void lblStatus_DblClick();

private:
    MainView& m_view;
    Frame m_frame;
    AppState& m_state;
    Platform& m_platform;
    // The files of the last run that wrote them.
    ReportPaths m_lastPaths;
};
