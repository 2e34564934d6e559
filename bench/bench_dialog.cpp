// The import through the dialog, with the real platform services (run with QT_QPA_PLATFORM=offscreen
// where there is no display): what the status line and the window events cost on top of the batch.
//   bench_dialog LOG...
#include "common/AppState.h"
#include "data/Schema.h"
#include "import/DirList.h"
#include "import/Form2.h"
#include "import/ImportCommand.h"
#include "shell/Form1.h"
#include "shell/QtPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Times an import started by a click in the dialog, on a temporary database. The platform object
// stands between form and dialog: instead of running a modal loop, exec hands the dialog to a
// callback set in main, which selects the logs, clicks and takes the time. Messages are collected
// and printed after the measurement.
class TimedPlatform : public QtPlatform
{
public:
    void message(QWidget*, const QString& text) override { messages << text; }
    int exec(QDialog& dialog) override
    {
        if (onExec)
            onExec(dialog);
        return 0;
    }
    std::function<void(QDialog&)> onExec;
    QStringList messages;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_dialog LOG...\n");
        return 2;
    }
    // Locals are destroyed in reverse order, so this directory outlives the state and form that
    // use the database in it.
    QTemporaryDir dir;
    AppState state;
    state.database = Location(dir.filePath(QStringLiteral("kelvora.mdb")));
    Schema::createDatabase(state.database);
    state.db.open(state.database);
    TimedPlatform platform;
    Form1 form(state, platform);
    form.show();
    // Stays 0 if no dialog reaches the callback.
    double seconds = 0;
    platform.onExec = [&](QDialog& d) {
        // The unchecked cast requires that the command below passes exec nothing but a Form2.
        auto& f2 = static_cast<Form2&>(d);
        f2.show();
        QStringList wanted;
        for (int i = 1; i < argc; ++i)
            wanted << QFileInfo(QString::fromLocal8Bit(argv[i])).fileName();
        // Only the first log's directory is set and names are compared without paths: given
        // a/x.log and b/y.log, y.log is looked for in a.
        f2.Dir1->setPath(QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath());
        for (int i = 0; i < f2.List1->count(); ++i)
            f2.List1->item(i)->setSelected(wanted.contains(f2.List1->item(i)->text()));
        // Started after the selection, so showing the dialog and choosing files are not counted.
        QElapsedTimer t;
        t.start();
        f2.Command1_Click(0);
        seconds = t.nsecsElapsed() / 1e9;
    };
    form.importCommand().Command2_1_Click();
    for (const QString& m : platform.messages)
        std::printf("message: %s\n", m.toUtf8().constData());
    std::printf("seconds through the dialog: %.3f\n", seconds);
    return 0;
}
