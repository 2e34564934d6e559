#include "shell/Application.h"

#include "common/AppPaths.h"
#include "common/AppState.h"
#include "common/CliArgs.h"
#include "common/Config.h"
#include "shell/Cli.h"
#include "shell/Form1.h"
#include "shell/QtPlatform.h"
#include "ui/IndexProgressWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // Without these the toolkit aborts with a message of its own; say it plainly instead.
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

} // namespace

int runApplication(int argc, char** argv)
{
    if (Cli::isCommandLine(argc, argv))
        return Cli::run(argc, argv);
    if (!hasDisplay()) {
        std::fputs("Нет графического дисплея (переменные DISPLAY и WAYLAND_DISPLAY не заданы): окно программы "
                   "показать негде.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvora"));
    // The toolkit's own texts (the OK of a message box, an edit box's menu) in Russian too.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    QtPlatform platform;
    AppState state;
    // A configuration that cannot be used is said in a box, and the windows do not start on a guess.
    try {
        QStringList args = Cli::arguments(argc, argv);
        const Cli::Leading leading = Cli::takeLeading(args);
        const Config config = ConfigFile::loadFor(leading.config);
        state.database = AppPaths::databasePath(leading.database, config);
        state.skipBadLines = config.skipBadLines;
        state.badLinesMax = config.badLinesMax;
    } catch (const ConfigError& e) {
        platform.message(nullptr, e.message());
        return e.kind() == ConfigError::Kind::Access ? 1 : 2;
    } catch (const Cli::UsageError& e) {
        platform.message(nullptr, e.message());
        return 2;
    }
    state.db.setIndexProgress(indexProgressWindow());
    Form1 form(state, platform);
    if (!form.Form_Load())
        return 1;
    form.show();
    return app.exec();
}
