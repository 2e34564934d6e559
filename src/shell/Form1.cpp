#include "shell/Form1.h"

#include "common/AppState.h"
#include "common/Format.h"
#include "common/Texts.h"
#include "data/ChangeCounter.h"
#include "data/DbError.h"
#include "import/ImportCommand.h"
#include "maintenance/MaintenanceCommands.h"
#include "reports/ReportCommand.h"
#include "ui/WaitNotice.h"
#include "ui/DayField.h"
#include "ui/Geometry.h"
#include "ui/Guard.h"
#include "ui/Platform.h"
#include "ui/UserList.h"
#include "users/UserMenu.h"
#include "users/UserRecords.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolTip>

namespace {

// Shown in the status line while the pointer moves over a control; installHints pairs each text
// with its widget.
const QString kHintCheck1 = QStringLiteral("Отчет из временной базы или из основной");
const QString kHintCheck2 =
    QStringLiteral("По-умолчанию, в отчете отображается 9 сайтов с бОльшим траффиком, остальные группируются.");
const QString kHintCheck3 = QStringLiteral("Позволяет не детализировать часть траффика");
const QString kHintCheck4 =
    QStringLiteral("Также сводка: группы, траффик по дням, самые активные пользователи и сайты");
const QString kHintReport = QStringLiteral("Создать отчет по траффику");
const QString kHintImport = QStringLiteral("Импортировать логи");
const QString kHintList1 =
    QStringLiteral("Выберите пользователей.\r\nCtrl и Shift расширяют возможности выбора пользователя");

QIcon makeIcon()
{
    // A small bar chart: the program's own mark, drawn so no image file has to ship.
    QPixmap pixmap(32, 32);
    // A new pixmap holds undefined pixels, so it has to be cleared before the bars are drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x6f, 0xb3));
    // The bars share a base line at y = 28: 18 + 10, 10 + 18 and 4 + 24. Each is 6 wide and starts
    // 9 to the right of the one before.
    p.drawRect(4, 18, 6, 10);
    p.drawRect(13, 10, 6, 18);
    p.drawRect(22, 4, 6, 24);
    return QIcon(pixmap);
}

} // namespace

Form1::Form1(AppState& state, Platform& platform, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_state(state), m_platform(platform)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Texts::kAppTitle);
    setWindowIcon(makeIcon());
    setFont(formFont());
    setFixedSize(twips(5370), twips(4665));
    buildControls();

    m_import = std::make_unique<ImportCommand>(*this, m_state, m_platform);
    m_report = std::make_unique<ReportCommand>(
        *this, ReportCommand::Frame{Check1, Check2, Check3, Check4, Text1, Label4, {Label2[0], Label2[1]}}, m_state,
        m_platform);
    m_userMenu = std::make_unique<UserMenu>(*this, m_state, m_platform);
    m_maintenance = std::make_unique<MaintenanceCommands>(*this, m_state, m_platform);
    // A command that finds the database held by another program says so at once and keeps the windows painted.
    m_waitNotice = std::make_unique<WaitNotice>(
        m_platform, [this] { return lblStatus->text(); }, [this](const QString& text) { SetStatus(text); });
    m_state.db.setUsualBusyWait(m_waitNotice->busyWait());

    for (int i : {0, 1, 3})
        connect(Command2[i], &QPushButton::clicked, this, [this, i] { Command2_Click(i); });
    connect(Command1, &QPushButton::clicked, this, [this] { m_maintenance->Command1_Click(); });
    for (int i : {0, 1}) {
        connect(Label2[i], &ClickableLabel::clicked, this, [this, i] { m_report->Label2_Click(i); });
        connect(Label2[i], &DayField::dayTyped, this, [this, i](const QDate& day) { m_report->Label2_Typed(i, day); });
        connect(Label2[i], &DayField::wrongDay, this, [this](const QString& typed) { m_report->Label2_Wrong(typed); });
    }
    connect(Check3, &QCheckBox::clicked, this, [this] { m_report->Check3_Click(); });
    connect(List1, &UserList::mouseUp, this,
            [this](Qt::MouseButton button, const QPoint& pos) { m_userMenu->List1_MouseUp(button, pos); });
    connect(List1, &QListWidget::itemDoubleClicked, this, [this] { m_userMenu->List1_DblClick(); });
    connect(List1, &UserList::menuKey, this,
            [this](const QPoint& pos) { m_userMenu->List1_MouseUp(Qt::RightButton, pos); });
    connect(List1, &UserList::entryKey, this, [this] { m_userMenu->List1_DblClick(); });

    installHints();

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setObjectName(QStringLiteral("shortcutAbout"));
    connect(help, &QShortcut::activated, this, [this] { m_maintenance->showAbout(); });
}

Form1::~Form1()
{
    // The body runs before the members are destroyed, so the database lets go of the wait while
    // m_waitNotice still exists.
    m_state.db.clearUsualBusyWait();
}

void Form1::buildControls()
{
    Label3 = place(new QLabel(QStringLiteral("Пользователи"), this), "Label3", 120, 120, 1935, 255);
    List1 = place(new UserList(this), "List1", 120, 360, 2055, 3345);

    Frame1 = place(new QGroupBox(QStringLiteral("Отчет по траффику"), this), "Frame1", 2280, 120, 3015, 3135);
    Label1[0] = place(new QLabel(QStringLiteral("Начальная дата"), Frame1), "Label1_0", 120, 360, 1215, 255);
    Label1[1] = place(new QLabel(QStringLiteral("Конечная дата"), Frame1), "Label1_1", 1440, 360, 1215, 255);
    for (int i = 0; i < 2; ++i) {
        auto* field = new DayField(Frame1);
        place(field, i == 0 ? "Label2_0" : "Label2_1", i == 0 ? 240 : 1560, 600, 855, 375);
        field->setAutoFillBackground(true);
        QPalette pal = field->palette();
        pal.setColor(QPalette::Window, Qt::white);
        pal.setColor(QPalette::WindowText, Qt::black);
        field->setPalette(pal);
        field->setFrameShape(QFrame::Box);
        field->setFrameShadow(QFrame::Plain);
        field->setLineWidth(1);
        field->setTextFormat(Qt::PlainText);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        Label2[i] = field;
    }
    Check1 = place(new QCheckBox(QStringLiteral("Временная база"), Frame1), "Check1", 240, 1080, 1575, 495);
    Check3 = place(new QCheckBox(QStringLiteral("Группировать сайты менее"), Frame1), "Check3", 240, 1800, 2535, 255);
    Text1 = place(new QLineEdit(QStringLiteral("2"), Frame1), "Text1", 360, 2160, 975, 285);
    Text1->setEnabled(false);
    Label4 = place(new QLabel(QStringLiteral("Кб"), Frame1), "Label4", 1440, 2160, 1095, 255);
    Label4->setEnabled(false);
    Command2[0] = place(new QPushButton(QStringLiteral("Отчет"), Frame1), "Command2_0", 720, 2520, 1455, 495);
    // Added later than the rest: right of the threshold's "Кб", under "Очистить", where nothing is
    // drawn, so no control of the window moves; it lies over the empty right part of "Кб".
    Check4 = place(new QCheckBox(QStringLiteral("Сводка"), Frame1), "Check4", 1920, 2160, 975, 285);
    Check4->raise();

    // These two lie over the frame's area and are drawn above it.
    Check2 = place(new QCheckBox(QStringLiteral("Полный отчет"), this), "Check2", 2520, 1560, 2055, 375);
    Command1 = place(new QPushButton(QStringLiteral("Очистить"), this), "Command1", 4200, 1200, 975, 495);
    Check2->raise();
    Command1->raise();

    Command2[1] = place(new QPushButton(QStringLiteral("Импорт"), this), "Command2_1", 2280, 3360, 1215, 495);
    Command2[3] = place(new QPushButton(QStringLiteral("Сжать базу"), this), "Command2_3", 3600, 3360, 1215, 495);

    // Kept off the window's edge, as far in as the list and the frame.
    lblStatus = place(new QLabel(this), "lblStatus", 120, 3960, 5175, 615);
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    for (QPushButton* b : {Command2[0], Command2[1], Command2[3], Command1})
        b->setAutoDefault(false);

    // Tab goes down the list, across the frame and then to the buttons below it.
    const QList<QWidget*> order{List1,  Label2[0], Label2[1], Check1,      Command1,    Check2,
                                Check3, Check4,    Text1,     Command2[0], Command2[1], Command2[3]};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    List1->setFocus();
}

void Form1::installHints()
{
    m_hints.insert(Check1, kHintCheck1);
    m_hints.insert(Check2, kHintCheck2);
    m_hints.insert(Check3, kHintCheck3);
    m_hints.insert(Check4, kHintCheck4);
    m_hints.insert(Command2[0], kHintReport);
    m_hints.insert(Command2[1], kHintImport);
    m_hints.insert(List1, kHintList1);
    // Mouse events over the rows go to the list's viewport and not to the list, so it needs an
    // entry of its own.
    m_hints.insert(List1->viewport(), kHintList1);

    // Without tracking, Qt reports mouse moves only while a button is held down, and hints would
    // not appear on plain hovering.
    setMouseTracking(true);
    const auto children = findChildren<QWidget*>();
    for (QWidget* w : children)
        w->setMouseTracking(true);
    for (auto it = m_hints.cbegin(); it != m_hints.cend(); ++it)
        it.key()->installEventFilter(this);
}

QString Form1::showWriteState()
{
    QString why =
        m_state.db.isOpen() && m_state.db.readOnly() ? ReadOnlyFile(m_state.db.location()).message() : QString();
    for (QPushButton* writer : {Command2[1], Command2[3], Command1}) {
        writer->setEnabled(why.isEmpty());
        writer->setToolTip(why);
    }
    m_userMenu->setReadOnly(why);
    return why;
}

bool Form1::event(QEvent* event)
{
    // A disabled control gets no tooltip of its own: the read-only text is shown for it here.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (QWidget* under = childAt(help->pos()); under && !under->isEnabled() && !under->toolTip().isEmpty()) {
            QToolTip::showText(help->globalPos(), under->toolTip(), under);
            return true;
        }
    }
    if (event->type() != rightsRefusedEvent())
        return QWidget::event(event);
    // Not while a command of the window is at work on the connection: once it is done.
    if (!isEnabled() || m_waitNotice->shown()) {
        QTimer::singleShot(200, this, [this] { QCoreApplication::postEvent(this, new QEvent(rightsRefusedEvent())); });
        return true;
    }
    if (!m_state.db.isOpen())
        return true;
    // Asked of a connection of its own: the window keeps its database where that cannot be opened now, and
    // says nothing more (the refusal has been said), so no refusal comes of it again.
    try {
        if (!m_state.db.readOnly()) {
            Database probe;
            probe.open(m_state.db.location());
            if (probe.readOnly()) {
                probe.Close();
                m_state.db.open(m_state.db.location(), true);
                FillUserList();
            }
        }
    } catch (const std::exception&) {
        return true;
    }
    if (const QString why = showWriteState(); !why.isEmpty())
        SetResultStatus(why);
    return true;
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        const auto it = m_hints.constFind(watched);
        // A control disabled for a read-only database says why rather than what it would do.
        if (const auto* control = qobject_cast<QWidget*>(watched);
            control && !control->isEnabled() && !control->toolTip().isEmpty())
            lblStatus->setText(control->toolTip());
        else if (it != m_hints.constEnd())
            lblStatus->setText(*it);
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent* event)
{
    // Moves that no control kept reach the window. Only the bare surface and the status line
    // clear the text; over any other control (the frame, its labels, a disabled box) it stays.
    // A report's file names come back instead of an empty line.
    QWidget* under = childAt(event->position().toPoint());
    // m_resultStatus is empty after SetStatus, which makes this clear the line; after
    // SetResultStatus it brings that text back.
    if (!under || under == lblStatus)
        lblStatus->setText(m_resultStatus);
    event->accept();
}

void Form1::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the bare surface: every control keeps its own right button (the list its menu).
    if (event->button() == Qt::RightButton && !childAt(event->position().toPoint())) {
        event->accept();
        m_maintenance->showAbout();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Form1::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (childAt(event->position().toPoint()) == lblStatus) {
        m_report->lblStatus_DblClick();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// For passing messages: the text is lost once a hint replaces it, and an earlier result is dropped
// as well.
void Form1::SetStatus(const QString& text)
{
    m_resultStatus.clear();
    lblStatus->setText(text);
}

// For text that should survive hints: after the pointer has crossed a checkbox, moving onto the
// bare window shows it again.
void Form1::SetResultStatus(const QString& text)
{
    m_resultStatus = text;
    lblStatus->setText(text);
}

void Form1::FillUserList()
{
    // Read before the logins: a change committed between the two reads makes the next activation refill again.
    const std::int64_t changes = ChangeCounter::read(m_state.db);
    List1->setLogins(UserRecords::loginsInListOrder(m_state.db));
    // Stored after the list was filled, so a failed read leaves the old count. If 7 was read and
    // another program made it 8 before the logins were fetched, 7 is kept and the next activation
    // sees the difference.
    m_seenChanges = changes;
    // A successful fill from elsewhere also allows refilling on activation again.
    m_activationRefillFailed = false;
}

void Form1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Not while the window is busy: its own work may hold a transaction on the same connection.
    // Nor while a command waits for the database: its box comes and goes meanwhile.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || !isEnabled() || !m_state.db.isOpen() ||
        m_activationRefillFailed || m_waitNotice->shown())
        return;
    m_activationRefillFailed = true;
    guarded(m_platform, this, [this] {
        if (ChangeCounter::read(m_state.db) != m_seenChanges)
            FillUserList();
        m_activationRefillFailed = false;
    });
}

QStringList Form1::selectedLogins() const
{
    return List1->selectedLogins();
}

void Form1::setBusy(bool busy)
{
    // A command that goes busy is past its wait for the database: the box must not stand over its long work.
    if (busy && m_waitNotice->shown())
        m_waitNotice->over();
    setEnabled(!busy);
}

void Form1::Command2_Click(int index)
{
    switch (index) {
    case 0:
        m_report->Command2_0_Click();
        break;
    case 1:
        m_import->Command2_1_Click();
        break;
    case 3:
        m_maintenance->Command2_3_Click();
        break;
    default:
        break;
    }
}

bool Form1::Form_Load()
{
    CenterForm(this);
    const auto first = static_cast<float>(m_platform.seconds());
    try {
        m_state.db.open(m_state.database);
        FillUserList();
    } catch (const DbError& e) {
        m_state.db.Close();
        // These say which file and what to do in full already.
        if (e.code() == DbCode::Denied || e.code() == DbCode::JournalBeside)
            m_platform.message(nullptr, e.message());
        else
            m_platform.message(nullptr, QStringLiteral("Не удалось открыть базу данных %1:\r\n%2")
                                            .arg(m_state.database.shown(), Texts::databaseError(e)));
        return false;
    }
    const auto second = static_cast<float>(m_platform.seconds());
    const QString loaded =
        QStringLiteral("Загрузка данных заняла") + Format::single(second - first) + QStringLiteral(" секунд");
    // Said at once, and kept where the pointer would clear the line, since nothing that writes can be used.
    if (const QString why = showWriteState(); !why.isEmpty())
        SetResultStatus(loaded + QStringLiteral("\r\n") + why);
    else
        SetStatus(loaded);
    return true;
}
