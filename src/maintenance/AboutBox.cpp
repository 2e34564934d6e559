#include "maintenance/AboutBox.h"

#include "common/Format.h"
#include "common/Texts.h"
#include "data/DbError.h"
#include "data/Location.h"
#include "common/Version.h"
#include "maintenance/DatabaseFacts.h"
#include "common/DayText.h"
#include "ui/Geometry.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <optional>

struct AboutBox::Reading
{
    std::optional<DatabaseFacts> facts;
    QString error;
};

namespace {

QString count(std::int64_t n)
{
    return Format::digitsPattern(static_cast<std::uint64_t>(n), QStringLiteral("### ### ### ##0")).trimmed();
}

QString day(const std::optional<QDate>& d)
{
    return d ? DayText::of(*d) : QStringLiteral("нет");
}

} // namespace

AboutBox::AboutBox(const Location& database, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    setFont(formFont());

    m_head = Texts::kAppTitle + QStringLiteral("\nВерсия ") + programVersion() + QStringLiteral("\n\nБаза данных: ") +
             database.shown();
    lblFacts = new QLabel(m_head + QStringLiteral("\n\nИдет подсчет..."), this);
    lblFacts->setObjectName(QStringLiteral("lblFacts"));
    // A path is shown as it is, never as markup.
    lblFacts->setTextFormat(Qt::PlainText);
    lblFacts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cmdOk = new QPushButton(QStringLiteral("ОК"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(twips(240), twips(240), twips(240), twips(240));
    layout->addWidget(lblFacts);
    layout->addWidget(cmdOk, 0, Qt::AlignHCenter);
    // The box grows to the figures when they come, and the administrator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto reading = std::make_shared<Reading>();
    m_worker = QThread::create([reading, database] {
        try {
            reading->facts = readDatabaseFacts(database);
        } catch (const DbError& e) {
            reading->error = Texts::databaseError(e);
        } catch (const std::exception& e) {
            reading->error = Texts::failure(e);
        }
    });
    // Delivered on the window's thread once the worker is done with the result.
    connect(m_worker, &QThread::finished, this, [this, reading] { showReading(*reading); });
    m_worker->start(QThread::LowPriority);
    adjustSize();
    CenterForm(this);
}

AboutBox::~AboutBox()
{
    m_worker->wait();
    delete m_worker;
}

void AboutBox::showReading(const Reading& reading)
{
    QString text = m_head;
    if (reading.facts) {
        const DatabaseFacts& f = *reading.facts;
        // Only a database held in a file has a file's size to tell.
        if (Location(f.path).heldInFile())
            text += QStringLiteral("\nРазмер файла: ") + count(f.fileBytes / 1024) + QStringLiteral(" Кбайт");
        text += QStringLiteral("\n\nПользователей: ") + count(f.users) + QStringLiteral("\nЗаписей траффика: ") +
                count(f.trafficRows) + QStringLiteral("\nПервый день: ") + day(f.firstDay) +
                QStringLiteral("\nПоследний день: ") + day(f.lastDay);
    } else {
        text += QStringLiteral("\n\nНе удалось прочитать базу данных:\n") + reading.error;
    }
    lblFacts->setText(text);
    // Grown to the figures, it is centred again, like every dialog of the program.
    adjustSize();
    CenterForm(this);
    m_ready = true;
    emit factsShown();
}
