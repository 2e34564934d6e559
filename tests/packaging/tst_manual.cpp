/*
 * Holds the manual page against the program's own --help output, so a verb, option or exit cause
 * described in one is not forgotten in the other. Verbs and options are extracted from the help
 * text by pattern and looked up in the page after its markup is stripped. Further tests look for
 * required sections, render the page with man and compare how the README, the desktop entry and
 * the page describe the program. Helpers return empty text on failure, so known entries are
 * checked first to stop a loop from passing over nothing.
 */
#include "support/CliRunner.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

namespace {

// An unreadable file gives an empty string, which then fails the caller's search for expected
// text.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The manual page's text without its markup: font changes gone, "\-" a hyphen.
QString plainManual()
{
    QString text = readText(QStringLiteral(KELVORA_PACKAGING_DIR "/kelvora.1"));
    // Turns "\fB\-\-config\fR" into "--config" together with the next step. Without both, options
    // could not be found by their plain spelling.
    text.replace(QRegularExpression(QStringLiteral("\\\\f[BIRP]")), QString());
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Removes the request name at a line start but keeps its arguments: ".SH NAME" becomes "NAME",
    // which later serves to cut out sections.
    text.replace(QRegularExpression(QStringLiteral("^\\.[A-Z]+ ?"), QRegularExpression::MultilineOption),
                 QString());
    return text;
}

QString help()
{
    const CliResult r = runKelvora({"--help"});
    return r.exitCode == 0 ? r.out : QString();
}

// The verbs --help lists, with the words of "user" and "group" ("user merge", "group add-member").
QStringList helpVerbs(const QString& text)
{
    QStringList verbs;
    // A verb line has exactly two spaces before a lower-case letter, so more deeply indented
    // continuation lines do not match.
    const QRegularExpression line(QStringLiteral("^  ([a-z][a-z-]*)(.*)$"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString verb = m.captured(1);
        if (verb == QLatin1String("user") || verb == QLatin1String("group")) {
            // The alternatives are split at the bars and the first word of each is kept: "user add
            // NAME | merge OLD NEW" would give "user add" and "user merge".
            for (const QString& part : m.captured(2).split(QLatin1Char('|')))
                verbs << verb + QLatin1Char(' ') + part.trimmed().section(QLatin1Char(' '), 0, 0);
        } else if (!verbs.contains(verb)) {
            verbs << verb;
        }
    }
    return verbs;
}

QSet<QString> options(const QString& text)
{
    QSet<QString> found;
    // The match ends at the first character that is neither a lower-case letter nor a hyphen, so
    // "--out=DIR" would count as "--out". The set drops repeats.
    const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    for (auto it = option.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured(0));
    return found;
}

} // namespace

class tst_Manual : public QObject
{
    Q_OBJECT
private slots:
    void coversEveryVerbAndOptionOfHelp();
    void hasTheSectionsAnAdministratorLooksFor();
    void rendersWithoutWarnings();
    void saysWhatTheProgramIs();
};

void tst_Manual::coversEveryVerbAndOptionOfHelp()
{
    const QString text = help();
    const QString manual = plainManual();
    const QStringList verbs = helpVerbs(text);
    // The list is not empty by accident: these verbs are there today.
    for (const char* known : {"import", "imports", "undo-import", "restore", "nightly", "user merge", "group add"})
        QVERIFY2(verbs.contains(QLatin1String(known)), known);
    for (const QString& verb : verbs) {
        const QString last = verb.section(QLatin1Char(' '), -1);
        // The verb must follow a line start, white space or a bar, so "undo-import" does not count
        // as a mention of "import". The closing word boundary likewise keeps "imports" from
        // standing in for it.
        QVERIFY2(manual.contains(QRegularExpression(QStringLiteral("(^|[\\s|])%1\\b").arg(QRegularExpression::escape(last)),
                                                    QRegularExpression::MultilineOption)),
                 qPrintable("the manual page lacks the verb " + verb));
        // The page may list the second words together, so "user merge" is checked in two parts:
        // "merge" above and "user " here.
        if (verb.contains(QLatin1Char(' ')))
            QVERIFY2(manual.contains(verb.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ')),
                     qPrintable("the manual page lacks " + verb));
    }
    const QSet<QString> all = options(text);
    // These known options show that the extraction worked; an empty set would let the loop below
    // pass untested.
    QVERIFY(all.contains("--again") && all.contains("--config") && all.contains("--replace"));
    for (const QString& option : all)
        QVERIFY2(manual.contains(option), qPrintable("the manual page lacks " + option));
}

void tst_Manual::hasTheSectionsAnAdministratorLooksFor()
{
    // Read with its markup, because the section requests searched for here are what plainManual()
    // removes.
    const QString source = readText(QStringLiteral(KELVORA_PACKAGING_DIR "/kelvora.1"));
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH OPTIONS", ".SH CONFIGURATION", ".SH ENVIRONMENT",
                                ".SH FILES", ".SH \"EXIT STATUS\"", ".SH \"SEE ALSO\""})
        QVERIFY2(source.contains(QLatin1String(section)), section);
    const QString manual = plainManual();
    for (const char* thing : {"TZ", "/etc/kelvora/kelvora.conf", "keep-months", "keep-backups", "backups", "logs",
                              "kelvora-nightly.timer", "README.Debian"})
        QVERIFY2(manual.contains(QLatin1String(thing)), thing);
    // Both name the same cases of exit status 1.
    const QString exits = help().section(QStringLiteral("Exit status:"), 1).section(QStringLiteral("Код возврата"), 0, 0);
    const QString manualExits = manual.section(QStringLiteral("EXIT STATUS"), 1).section(QStringLiteral("SEE ALSO"), 0, 0);
    for (const char* cause : {"log", "nightly", "compaction", "backup", "restore", "report", "create-database",
                              "report --out", "opened", "reading only", "configuration", "database error"}) {
        QVERIFY2(exits.contains(QLatin1String(cause)), qPrintable(QStringLiteral("--help: ") + cause));
        // simplified() turns line breaks into single spaces, so "reading only" is found even where
        // the page's source wraps between the words.
        QVERIFY2(manualExits.simplified().contains(QLatin1String(cause)), qPrintable(QStringLiteral("man: ") + cause));
    }
}

void tst_Manual::rendersWithoutWarnings()
{
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        QSKIP("man is not installed");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed width keeps line-filling warnings from depending on the terminal the tests run in.
    env.insert("MANWIDTH", "80");
    p.setProcessEnvironment(env);
    // The -l option makes man format the given file instead of searching for an installed page,
    // and --warnings sends the formatter's complaints to standard error, which must stay empty.
    p.start(man, {"--warnings", "-E", "UTF-8", "-l", QStringLiteral(KELVORA_PACKAGING_DIR "/kelvora.1")});
    QVERIFY(p.waitForFinished(60000));
    const QString warnings = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains("nightly"));
}

void tst_Manual::saysWhatTheProgramIs()
{
    const QString name = plainManual().section(QStringLiteral("NAME"), 1).section(QStringLiteral("SYNOPSIS"), 0, 0);
    const QString title = readText(QStringLiteral(KELVORA_SOURCE_DIR "/README.md")).section(QLatin1Char('\n'), 0, 0);
    const QString desktop = readText(QStringLiteral(KELVORA_PACKAGING_DIR "/kelvora.desktop"));
    // The line break and equals sign in the separator select the untranslated entry:
    // "Comment[ru]=" does not match.
    const QString comment = desktop.section(QStringLiteral("\nComment="), 1).section(QLatin1Char('\n'), 0, 0);
    const QString keywords = desktop.section(QStringLiteral("\nKeywords="), 1).section(QLatin1Char('\n'), 0, 0);
    // A section or file that could not be found is empty here and fails on the first format name.
    for (const QString& text : {name, title, comment, keywords})
        for (const char* format : {"WinGate", "Squid", "W3C"})
            QVERIFY2(text.contains(QLatin1String(format)), qPrintable(text));
    // No longer a tool of one proxy.
    for (const QString& text : {name, title, comment})
        QVERIFY2(!text.contains("for a WinGate") && !text.contains("прокси WinGate"), qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_Manual)
#include "tst_manual.moc"
