#include "users/Form4.h"

#include "common/AppState.h"
#include "ui/DialogBorder.h"
#include "ui/Geometry.h"
#include "ui/Platform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString kLoginCaption = QStringLiteral("Логин:");
const QString kDisplayCaption = QStringLiteral("Отображаемое имя:");
const QString kGroupCaption = QStringLiteral("Имя:");

} // namespace

Form4::Form4(AppState& state, QWidget* parent)
    // No title text, no system menu, no close box: only the two buttons (and Escape) close it.
    : QDialog(parent, fixedDialogFlags()), m_state(state)
{
    setObjectName(QStringLiteral("Form4"));
    keepDialogBorder(this);
    setWindowTitle(QString());
    setFont(formFont());
    // 120 twips right of the boxes and below the buttons, as from every other edge.
    setFixedSize(twips(3735), twips(2055));

    Label1[0] = place(new QLabel(kLoginCaption, this), QStringLiteral("Label1_0"), 120, 120, 705, 255);
    Text1[0] = place(new QLineEdit(this), QStringLiteral("Text1_0"), 840, 120, 2775, 375);
    Label1[1] = place(new QLabel(kDisplayCaption, this), QStringLiteral("Label1_1"), 120, 600, 1695, 255);
    Text1[1] = place(new QLineEdit(this), QStringLiteral("Text1_1"), 840, 960, 2775, 375);
    Command1[0] =
        place(new QPushButton(QStringLiteral("Принять"), this), QStringLiteral("Command1_0"), 360, 1440, 1335, 495);
    Command1[1] =
        place(new QPushButton(QStringLiteral("Отменить"), this), QStringLiteral("Command1_1"), 1920, 1440, 1335, 495);
    for (QLabel* label : Label1)
        label->setTextFormat(Qt::PlainText);
    for (int i = 0; i < 2; ++i)
        connect(Command1[i], &QPushButton::clicked, this, [this, i] { Command1_Click(i); });

    CenterForm(this);
}

Form4::~Form4() = default;

bool Form4::showModal(Platform& platform)
{
    m_state.NameEntryAccepted = false;
    // A dialog kept loaded would give the focus back to the button that closed it last: typing must
    // go to the name, and replace what the box holds from before.
    Text1[0]->setFocus(Qt::OtherFocusReason);
    Text1[0]->selectAll();
    platform.exec(*this);
    return m_state.NameEntryAccepted;
}

void Form4::Command1_Click(int index)
{
    m_state.NameEntryAccepted = false;
    if (index == 0)
        m_state.NameEntryAccepted = true;
    QDialog::done(index == 0 ? QDialog::Accepted : QDialog::Rejected);
    // The main window comes back to the front.
    if (QWidget* main = parentWidget(); main && main->isVisible()) {
        main->activateWindow();
    }
}

void Form4::reject()
{
    Command1_Click(1);
}

void Form4::setGroupMode(bool on)
{
    Label1[0]->setText(on ? kGroupCaption : kLoginCaption);
    Label1[1]->setText(kDisplayCaption);
    Label1[1]->setVisible(!on);
    Text1[1]->setVisible(!on);
}
