#include "reports/Form3.h"

#include "common/DayText.h"
#include "ui/DialogBorder.h"
#include "ui/Geometry.h"

#include <QCalendarWidget>
#include <QPushButton>

Form3::Form3(QWidget* parent) : QDialog(parent, fixedDialogFlags())
{
    setObjectName(QStringLiteral("Form3"));
    keepDialogBorder(this);
    setFont(formFont());
    setFixedSize(twips(4560), twips(3750));

    Calendar1 = new QCalendarWidget(this);
    Calendar1->setObjectName(QStringLiteral("Calendar1"));
    Calendar1->setGeometry(twipsRect(120, 120, 4335, 2895));
    // Month and weekday names in Russian, like every other text, whatever the system locale.
    Calendar1->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    // Two-digit years are read as 1969-2068, so no other day can be stored.
    Calendar1->setDateRange(DayText::kFirstDay, DayText::kLastDay);

    const char* names[2] = {"Command1_0", "Command1_1"};
    const QString captions[2] = {QStringLiteral("Готово"), QStringLiteral("Отмена")};
    for (int i = 0; i < 2; ++i) {
        Command1[i] = new QPushButton(captions[i], this);
        Command1[i]->setObjectName(QString::fromLatin1(names[i]));
        Command1[i]->setGeometry(twipsRect(i == 0 ? 600 : 2160, 3120, 1455, 495));
        // Enter on a button presses it, as Space does.
        Command1[i]->setAutoDefault(true);
        connect(Command1[i], &QPushButton::clicked, this, &QDialog::accept);
    }
    // Enter (or a double click) on a day takes it, as "Готово" does.
    connect(Calendar1, &QCalendarWidget::activated, this, &QDialog::accept);
    CenterForm(this);
}
