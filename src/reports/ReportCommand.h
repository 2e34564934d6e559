#pragma once

#include <QStringList>

class Form1;
class Platform;
struct AppState;
struct ReportPaths;

// The report frame of the main window: the period, the options and "Отчет".
class ReportCommand
{
public:
    ReportCommand(Form1& form, AppState& state, Platform& platform);
    ~ReportCommand();

    // Click of Command2(0).
    void Command2_0_Click();
    // Click of Label2(index): picks the first (0) or last (1) day of the period.
    void Label2_Click(int index);
    // Click of Check3: the threshold box follows it.
    void Check3_Click();

    // Opens the reports (and the summary) in the browser; names the files when it cannot.
    void ShowReports(const ReportPaths& paths);

private:
    QStringList selectedLogins() const;

    Form1& m_form;
    AppState& m_state;
    Platform& m_platform;
};
