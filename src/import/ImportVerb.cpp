/*
 * Carries out the import command: it takes the options off the arguments, turns folders or the
 * configured logs into one list of files, opens the database and hands the list to a single
 * ImportBatch. The batch reports back through callbacks: a file's start opens the progress bar,
 * read bytes redraw it, and a note closes it first so that the text gets its own line. The counts
 * per file are printed only after the batch has returned, also when it ended in an error.
 */
#include "import/ImportVerb.h"

#include "common/CliArgs.h"
#include "common/Format.h"
#include "common/Progress.h"
#include "common/Texts.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/UserDirectory.h"
#include "import/FileNames.h"
#include "import/ImportBatch.h"
#include "import/LogFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// Progress on standard error: a bar redrawn in place on a terminal, a line per file otherwise.
class ProgressLine
{
public:
    ProgressLine(const Cli::Context& ctx, const Progress& clock, int files) : m_ctx(ctx), m_clock(clock), m_files(files)
    {
    }
    // Closes a bar left open when an exception leaves runImportVerb, so that the next text starts
    // on a fresh line.
    ~ProgressLine() { end(); }

    void fileStarting(int index, const QString& path)
    {
        // The file before was read whole.
        complete();
        m_name = QFileInfo(path).fileName();
        // The size on disk serves the closing draw in complete(); while reading, the total comes
        // with each bytesRead call.
        m_total = FileNames::status(path).size;
        m_start = m_clock.now();
        m_shownAt = -1;
        // Without a terminal m_open stays false, which turns bytesRead, complete and end into
        // no-ops.
        if (!m_ctx.errIsTerminal) {
            m_ctx.printError(QStringLiteral("Импорт файла %1 из %2: %3").arg(index + 1).arg(m_files).arg(path));
            return;
        }
        m_open = true;
        draw(0, 0, true);
    }

    void bytesRead(std::int64_t done, std::int64_t total)
    {
        if (m_open)
            draw(done, total, false);
    }

    // For a file read to its end. The forced draw is needed because the last update may have
    // fallen within the 0.1 s in which draw() skips redrawing, leaving the bar short of 100%.
    void complete()
    {
        if (m_open)
            draw(m_total, m_total, true);
        end();
    }

    // May be called repeatedly: only the first call after a bar was opened writes the line break.
    // A bar closed by a note in mid-file stays closed, and later bytesRead calls draw nothing
    // until the next fileStarting.
    void end()
    {
        if (!m_open)
            return;
        m_open = false;
        std::fputc('\n', m_ctx.err);
        std::fflush(m_ctx.err);
    }

private:
    void draw(std::int64_t done, std::int64_t total, bool force)
    {
        const double now = m_clock.now();
        // A few redraws a second are plenty, and cost nothing next to the import.
        if (!force && m_shownAt >= 0 && now - m_shownAt < 0.1)
            return;
        m_shownAt = now;
        constexpr int kWidth = 30;
        // Whole-number steps, rounded down: 50 of 120 bytes give 5000 / 120 = 41 percent and 41 *
        // 30 / 100 = 12 of the 30 marks. A total of 0 shows 0 percent instead of dividing by it.
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
        const int filled = percent * kWidth / 100;
        const double seconds = now - m_start;
        const double mbPerSecond = seconds > 0 ? static_cast<double>(done) / seconds / (1024.0 * 1024.0) : 0.0;
        // The carriage return makes each text overwrite the one before. Padding the percentage to
        // three places keeps the columns still, and the trailing space covers the character left
        // over when the rate loses a digit.
        const QString text =
            QStringLiteral("\r%1 [%2%3] %4% %5 МБ/с ")
                .arg(m_name, QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('.')))
                .arg(percent, 3)
                .arg(mbPerSecond, 0, 'f', 1);
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_ctx.err);
        std::fflush(m_ctx.err);
    }

    const Cli::Context& m_ctx;
    const Progress& m_clock;
    int m_files;
    QString m_name;
    std::int64_t m_total = 0;
    double m_start = 0;
    double m_shownAt = -1;
    bool m_open = false;
};

} // namespace

int runImportVerb(Cli::Context& ctx)
{
    QStringList args = ctx.args;
    const QStringList operands = Cli::takeOperands(args);
    const bool temp = Cli::takeFlag(args, QStringLiteral("--temp"));
    const bool create = Cli::takeFlag(args, QStringLiteral("--create"));
    const bool again = Cli::takeFlag(args, QStringLiteral("--again"));
    // The files are finished: a last line without its line end counts too.
    const bool complete = Cli::takeFlag(args, QStringLiteral("--complete"));
    const bool skipBad = Cli::takeFlag(args, QStringLiteral("--skip-bad-lines"));
    const bool refuseBad = Cli::takeFlag(args, QStringLiteral("--refuse-bad-lines"));
    if (skipBad && refuseBad)
        throw Cli::UsageError(QStringLiteral("Параметры --skip-bad-lines и --refuse-bad-lines исключают друг друга"));
    // Request counts alone are wanted from a W3C log without a byte field.
    const bool noBytes = Cli::takeFlag(args, QStringLiteral("--no-bytes"));
    const Location database = Cli::database(args, ctx, create);
    // Has to come after every option has been taken, since whatever is still in args now counts as
    // unknown. The operands, set aside first, are put back only after this check.
    Cli::rejectUnknownOptions(args);
    args += operands;
    // No log named: the configuration's logs, as the nightly job takes them (the import timer runs it so).
    const bool configured = args.isEmpty() && !ctx.config.logs.isEmpty();
    if (args.isEmpty() && !configured)
        throw Cli::UsageError(QStringLiteral("Не указан ни один лог-файл (kelvora import [--temp] [--create] "
                                             "[--again] [--complete] [--skip-bad-lines|--refuse-bad-lines] "
                                             "[--no-bytes] [--database FILE] LOG|FOLDER...)"));
    // A folder stands for its files, oldest first; one of them that is no log is named and left out.
    QStringList files;
    // One problem in a listing rejects all of it, and the command then fails before the database
    // is opened. An unrecognised file merely gets a note, and the others go on.
    const auto take = [&](const LogFiles::Listing& listing) {
        if (!listing.problems.isEmpty()) {
            ctx.printError(QStringLiteral("kelvora: ") + listing.problems.join(QStringLiteral("; ")));
            return false;
        }
        for (const QString& f : listing.files) {
            if (LogFiles::recognised(f))
                files << f;
            else
                ctx.printError(LogFiles::unrecognisedNote(f));
        }
        return true;
    };
    if (configured && !take(LogFiles::list(ctx.config.logs)))
        return Cli::Failure;
    for (const QString& a : args) {
        if (!QFileInfo(a).isDir()) {
            // A file named outright is not put to the recognised test; that applies to files found
            // by listing.
            files << a;
            continue;
        }
        const LogFiles::Listing listing = LogFiles::list({a});
        if (listing.problems.isEmpty() && listing.files.isEmpty())
            ctx.printError(QStringLiteral("В папке %1 нет файлов").arg(QDir::toNativeSeparators(a)));
        if (!take(listing))
            return Cli::Failure;
    }
    // Empty folders, or folders with nothing recognised, are no failure; the database is then
    // neither created nor opened.
    if (files.isEmpty())
        return Cli::Success;
    args = files;
    // Several imports started at once on a new path: one makes the file, the others import into it.
    if (create)
        Schema::createDatabaseIfMissing(database);

    Database db;
    Cli::openDatabase(db, database, ctx);
    UserDirectory users(db);
    const Progress progress;
    ProgressLine line(ctx, progress, static_cast<int>(args.size()));
    // The initialisers go by position, so their order must follow ImportBatch's members. The
    // callbacks hold `line` by reference, which is why it is declared before the batch and
    // outlives it.
    ImportBatch batch{db,
                      users,
                      progress,
                      [temp] { return targetTable(temp); },
                      [&line](int index, const QString& file) { line.fileStarting(index, file); },
                      {}};
    batch.options.bytesRead = [&line](std::int64_t done, std::int64_t total) { line.bytesRead(done, total); };
    // The --again flag answers both questions the batch may ask, here and in importStart: yes to
    // every file with it, no without it.
    batch.importAgain = [again](const QString&, const LedgerEntry&) { return again; };
    batch.importStart = batch.importAgain;
    batch.options.complete = complete;
    // The command line outranks the configuration: with skipBadLines configured,
    // --refuse-bad-lines still gives Refuse; with neither flag the configuration decides.
    batch.options.badLines =
        skipBad || (!refuseBad && ctx.config.skipBadLines) ? BadLinePolicy::Skip : BadLinePolicy::Refuse;
    batch.options.badLinesMax = ctx.config.badLinesMax;
    batch.options.noBytes = noBytes;
    batch.note = [&line, &ctx](const QString& text) {
        line.end();
        ctx.printError(text);
    };
    batch.waiting = batch.note;
    const BatchResult result = batch.run(args);
    // After an error the bar stays where the reading stopped; complete() would draw the failed
    // file as read to 100%.
    if (result.error)
        line.end();
    else
        line.complete();

    // Printed before the error is dealt with, so that a batch that stopped midway still shows the
    // files its result lists.
    for (const ImportedFile& f : result.files)
        ctx.print(QStringLiteral("%1: прочитано строк %2, добавлено записей %3")
                      .arg(f.path)
                      .arg(f.stats.lines)
                      .arg(f.stats.rowsAdded));
    if (result.error) {
        ctx.printError(result.message(QStringLiteral("\n")));
        return Cli::Failure;
    }
    ctx.print(Texts::importElapsed(result.seconds));
    if (const QString notes = result.notesText(QStringLiteral("\n")); !notes.isEmpty())
        ctx.print(notes);
    return Cli::Success;
}
