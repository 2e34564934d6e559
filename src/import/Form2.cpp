#include "import/Form2.h"

#include "common/AppState.h"
#include "common/Format.h"
#include "common/Progress.h"
#include "common/Texts.h"
#include "import/DirList.h"
#include "import/FileNames.h"
#include "import/ImportBatch.h"
#include "ui/DialogBorder.h"
#include "ui/Geometry.h"
#include "ui/Guard.h"
#include "ui/MainView.h"
#include "ui/Platform.h"
#include "data/SystemReason.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>

#include <utility>

namespace {

QStringList fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

// The box at the end of a batch, whose text the status line keeps too. A batch that stopped names the files
// that are in and those it did not reach, so that the administrator knows which to choose again.
QString closingText(const BatchResult& result, const QStringList& paths, int reached)
{
    if (const QString stopped = result.message(); !stopped.isEmpty()) {
        QStringList lines{stopped};
        // A database failure and a cancelled wait name the imported files already.
        if (result.error && result.error->cause() != ImportError::Cause::Database) {
            QStringList imported;
            for (const ImportedFile& f : result.files)
                imported << f.path;
            lines << QStringLiteral("Импортированы полностью: ") +
                         (imported.isEmpty() ? QStringLiteral("нет") : fileNames(imported).join(QStringLiteral(", ")));
        }
        if (const QString skipped = result.skippedText(); !skipped.isEmpty())
            lines << skipped;
        if (reached + 1 < paths.size())
            lines << QStringLiteral("Не импортированы (до них импорт не дошел): ") +
                         fileNames(paths.mid(reached + 1)).join(QStringLiteral(", "));
        return lines.join(QStringLiteral("\r\n"));
    }
    QStringList lines{Texts::importElapsed(result.seconds)};
    for (const ImportedFile& f : result.files)
        if (f.replaced)
            lines << ImportTexts::replacedNote(QFileInfo(f.path).fileName(), *f.replaced);
    if (const QString notes = result.notesText(); !notes.isEmpty())
        lines << notes;
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

Form2::Form2(MainView& view, AppState& state, Platform& platform)
    : QDialog(view.widget(), fixedDialogFlags()), m_view(view), m_state(state), m_platform(platform)
{
    setObjectName(QStringLiteral("Form2"));
    keepDialogBorder(this);
    setFont(formFont());
    setModal(true);
    // 120 twips below the last check box, as from every other edge.
    setFixedSize(twips(4215), twips(4215));

    Label1 = place(new QLabel(QStringLiteral("Импорт данных"), this), "Label1", 120, 120, 1215, 255);
    Drive1 = place(new QComboBox(this), "Drive1", 120, 360, 1935, 315);
    Dir1 = place(new DirList(this), "Dir1", 120, 720, 1935, 1890);
    List1 = place(new QListWidget(this), "List1", 2160, 360, 1935, 2175);
    List1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Check1 = place(new QCheckBox(QStringLiteral("Во временную базу"), this), "Check1", 1200, 2640, 1815, 375);
    // Below the buttons, so the dialog's own places stay as they are.
    Check2 =
        place(new QCheckBox(QStringLiteral("Пропускать нераспознанные строки"), this), "Check2", 120, 3720, 3975, 375);
    Check2->setChecked(m_state.skipBadLines);
    Command1[0] = place(new QPushButton(QStringLiteral("Импорт"), this), "Command1_0", 720, 3120, 1215, 495);
    Command1[1] = place(new QPushButton(QStringLiteral("Отмена"), this), "Command1_1", 2040, 3120, 1215, 495);
    // Enter must not start an import: neither button is a default one.
    for (QPushButton* b : Command1) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    List1->setContextMenuPolicy(Qt::CustomContextMenu);
    mnuImportFile = new QMenu(this);
    mnuImportFile->setObjectName(QStringLiteral("mnuImportFile"));
    mnuUndoImport = mnuImportFile->addAction(QStringLiteral("Отменить импорт файла"));
    mnuUndoImport->setObjectName(QStringLiteral("mnuUndoImport"));
    popup = [](QMenu& menu, const QPoint& globalPos) { menu.exec(globalPos); };

    const QStringList roots = driveRoots();
    for (const QString& r : roots)
        Drive1->addItem(QDir::toNativeSeparators(r), r);
    // The current drive and folder, shown without listing any file yet.
    m_drive = driveOf(QDir::currentPath(), roots);
    Drive1->setCurrentIndex(qMax(0, Drive1->findData(m_drive)));
    Dir1->showPath(QDir::currentPath());

    connect(Drive1, &QComboBox::currentIndexChanged, this, [this] { Drive1_Change(); });
    connect(Dir1, &DirList::changed, this, [this] { Dir1_Change(); });
    connect(Dir1, &DirList::refused, this, [this](const QString& path) {
        m_platform.message(this, QStringLiteral("Нет доступа к папке ") + path + QLatin1Char('.'));
    });
    connect(List1, &QListWidget::itemDoubleClicked, this, [this] { List1_DblClick(); });
    connect(List1, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) { List1_ContextMenu(at); });
    connect(mnuUndoImport, &QAction::triggered, this, [this] { mnuUndoImport_Click(); });
    for (int i = 0; i < 2; ++i)
        connect(Command1[i], &QPushButton::clicked, this, [this, i] { Command1_Click(i); });
}

Form2::~Form2() = default;

void Form2::Form_Load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    CenterForm(this);
}

void Form2::Drive1_Change()
{
    const QString drive = Drive1->currentData().toString();
    if (!m_drive.isEmpty())
        m_driveFolders.insert(m_drive, Dir1->path());
    if (Dir1->setPath(m_driveFolders.value(drive, drive))) {
        m_drive = drive;
        return;
    }
    // A drive that cannot be read: back to the program's own drive and folder, without a word.
    const QString own = QCoreApplication::applicationDirPath();
    m_drive = driveOf(own, driveRoots());
    {
        const QSignalBlocker block(Drive1);
        Drive1->setCurrentIndex(qMax(0, Drive1->findData(m_drive)));
    }
    if (!Dir1->setPath(own))
        Dir1_Change();
}

void Form2::Dir1_Change()
{
    List1->clear();
    // Hidden files are left out, "*.log" matches in any letter case, the list is in name order.
    List1->addItems(FileNames::logFiles(Dir1->path()));
    // The list is narrow: a name cut at its edge shows whole under the pointer.
    const QFontMetrics metrics(List1->font());
    const int room = List1->viewport()->width() - 2 * List1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) - 4;
    for (int i = 0; i < List1->count(); ++i) {
        QListWidgetItem* item = List1->item(i);
        if (metrics.horizontalAdvance(item->text()) > room)
            item->setToolTip(item->text());
    }
}

QString Form2::folderPath() const
{
    return Format::withTrailingSeparator(QDir::toNativeSeparators(Dir1->path()), QDir::separator());
}

void Form2::List1_DblClick()
{
    QListWidgetItem* item = List1->currentItem();
    if (!item)
        return;
    const QString path = folderPath() + item->text();
    QFile file;
    if (!FileNames::openForReading(file, path, QIODevice::ReadOnly)) {
        m_platform.message(this, QStringLiteral("Не удалось прочитать файл ") + path + QStringLiteral(" (") +
                                     systemReason(file.errorString()) + QLatin1Char(')'));
        return;
    }
    const qint64 size = file.size();
    file.close();
    m_view.SetStatus(QStringLiteral("Размер файла ") + item->text() + QLatin1Char('=') +
                     Format::digitsPattern(static_cast<std::uint64_t>(size / 1024), QStringLiteral("### ##0")) +
                     QStringLiteral(" Кбайт"));
}

void Form2::List1_ContextMenu(const QPoint& pos)
{
    QListWidgetItem* item = m_busy ? nullptr : List1->itemAt(pos);
    if (!item)
        return;
    const QString path = folderPath() + item->text();
    const FileNames::Status file = FileNames::status(path);
    if (!file.regular)
        return;
    m_menuImport.reset();
    // Only what the folder listing tells: no digest is taken for a menu.
    guarded(m_platform, this, [&] {
        m_menuImport = ImportLedger::findByFile(m_state.db, targetTable(Check1->isChecked()), path, file.size,
                                                FileFacts::modifiedOf(path));
    });
    if (!m_menuImport)
        return;
    popup(*mnuImportFile, List1->viewport()->mapToGlobal(pos));
}

void Form2::mnuUndoImport_Click()
{
    if (m_busy || !m_menuImport)
        return;
    const LedgerEntry entry = *std::exchange(m_menuImport, std::nullopt);
    guarded(m_platform, this, [&] {
        m_state.db.requireWritable();
        if (!m_platform.question(this, ImportTexts::undoQuestion(entry)))
            return;
        const ImportLedger::UndoResult result = ImportLedger::undo(m_state.db, {entry.id});
        // Undone meanwhile by another program: nothing is left to say.
        if (!result.undone.isEmpty())
            m_view.SetStatus(ImportTexts::undoneStatus(result.undone.front().entry, result.undone.front().rows));
    });
}

void Form2::Command1_Click(int index)
{
    if (m_busy) {
        if (index == 1 && m_waiting)
            m_cancelWait = true;
        return;
    }
    if (index == 0)
        runBatch();
    closeDialog();
}

void Form2::reject()
{
    if (m_busy && !m_waiting)
        return;
    Command1_Click(1);
}

void Form2::startWaiting()
{
    if (m_waiting)
        return;
    m_waiting = true;
    m_cancelWait = false;
    // The dialog is enabled again for the one button that ends the wait; the rest stays out of reach.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control != Command1[1] && !control->isWindow())
            control->setEnabled(false);
    setEnabled(true);
    Command1[1]->setFocus(Qt::OtherFocusReason);
}

void Form2::endWaiting()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    setEnabled(false);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->isWindow())
            control->setEnabled(true);
}

void Form2::runBatch()
{
    const QString folder = folderPath();
    m_busy = true;
    setEnabled(false);
    QList<QListWidgetItem*> items;
    QStringList paths;
    for (int i = 0; i < List1->count(); ++i)
        if (List1->item(i)->isSelected()) {
            items << List1->item(i);
            paths << folder + List1->item(i)->text();
        }
    // Painting the status line after every 101 lines would cost more than the import itself; a progress
    // text newer than 1/25 s after the last one shown is skipped (nobody could read it), every other text
    // is shown, and window events still run at every point the import offers.
    // The byte count comes just before each progress text, so it marks which texts are progress.
    double shownAt = -1;
    bool progressText = false;
    Progress progress = statusLineProgress(m_view, m_platform);
    progress.setStatus = [this, &shownAt, &progressText](const QString& text) {
        const bool counted = std::exchange(progressText, false);
        const double now = m_platform.seconds();
        if (counted && shownAt >= 0 && now - shownAt < 0.04)
            return;
        shownAt = counted ? now : -1;
        m_view.SetStatus(text);
    };
    // The last file the batch came to.
    int reached = -1;
    ImportBatch batch{m_state.db,
                      m_state.users,
                      progress,
                      [this] { return targetTable(Check1->isChecked()); },
                      [&items, &reached](int i, const QString&) {
                          items[i]->setSelected(false);
                          reached = i;
                      },
                      {}};
    batch.options.bytesRead = [&progressText](std::int64_t, std::int64_t) { progressText = true; };
    batch.options.badLines = Check2->isChecked() ? BadLinePolicy::Skip : BadLinePolicy::Refuse;
    batch.options.badLinesMax = m_state.badLinesMax;
    batch.busyWaitMs = importBusyWaitMs;
    // Said at once; "Отмена" and Escape end the wait, and the batch stops before that file.
    batch.busyNoticeMs = 0;
    batch.waiting = [this](const QString& text) {
        m_view.SetStatus(text);
        startWaiting();
    };
    batch.waitOver = [this] { endWaiting(); };
    batch.cancelWait = [this] { return m_cancelWait; };
    // Asked after the file is read and before its transaction: the database is not locked meanwhile.
    // The file's reading progress would stand under the question, and stay after a "Нет" as if it went on.
    batch.importAgain = [this](const QString& path, const LedgerEntry& earlier) {
        m_view.SetStatus(QString());
        return m_platform.question(this, ImportTexts::importAgainQuestion(path, QFileInfo(path).fileName(), earlier));
    };
    batch.importStart = [this](const QString& path, const LedgerEntry& earlier) {
        return m_platform.question(this, ImportTexts::startQuestion(QFileInfo(path).fileName(), earlier));
    };
    batch.replaceGrown = [this](const QString& path, const LedgerEntry& earlier) {
        m_view.SetStatus(QString());
        return m_platform.question(this, ImportTexts::replaceQuestion(QFileInfo(path).fileName(), earlier));
    };
    m_cancelWait = false;
    guarded(m_platform, this, [&] {
        const BatchResult result = batch.run(paths);
        endWaiting();
        // The last progress text, or the waiting note, would stay as if the import still went on.
        const QString text = closingText(result, paths, reached);
        // On the status line in one run of words: its few lines hold more so.
        m_view.SetStatus(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
        m_platform.message(this, text);
    });
    endWaiting();
    setEnabled(true);
    m_busy = false;
}

void Form2::closeDialog()
{
    setEnabled(true);
    hide();
    m_view.widget()->show();
}
