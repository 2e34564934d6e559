#pragma once

#include <QDialog>

class QCalendarWidget;
class QPushButton;

// The calendar dialog: one day of the report period is picked in it.
class Form3 : public QDialog
{
    Q_OBJECT
public:
    explicit Form3(QWidget* parent = nullptr);

    QCalendarWidget* Calendar1 = nullptr;
    // 0 "Готово", 1 "Отмена": both only close the dialog; the caller reads the calendar.
    QPushButton* Command1[2] = {};
};
