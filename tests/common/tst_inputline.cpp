/*
 * Checks reading input line by line from a C stream. Each row's bytes go into a temporary file,
 * which is read back with a limit of 16 until the reader reports the end.
 */
#include "common/CliArgs.h"

#include <QTest>

#include <cstdio>

class tst_InputLine : public QObject
{
    Q_OBJECT
private slots:
    void linesOfTheInput_data();
    void linesOfTheInput();
};

void tst_InputLine::linesOfTheInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("two lines") << QByteArray("да\nсекрет\n") << QList<QByteArray>{"да", "секрет"};
    QTest::newRow("typed on Windows") << QByteArray("yes\r\nno\r\n") << QList<QByteArray>{"yes", "no"};
    QTest::newRow("last without its end") << QByteArray("a\nb") << QList<QByteArray>{"a", "b"};
    // An empty line must still count as a line read, or the loop below would stop before "x".
    QTest::newRow("an empty line is one") << QByteArray("\n\nx\n") << QList<QByteArray>{"", "", "x"};
    QTest::newRow("nothing") << QByteArray() << QList<QByteArray>{};
    // A line past the room keeps its start, and the next line is not its rest.
    QTest::newRow("too long") << QByteArray(30, 'p') + "\nnext\n" << QList<QByteArray>{QByteArray(16, 'p'), "next"};
}

void tst_InputLine::linesOfTheInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, lines);
    std::FILE* in = std::tmpfile();
    QVERIFY(in);
    std::fwrite(input.constData(), 1, static_cast<size_t>(input.size()), in);
    // C streams need a repositioning between writing and reading.
    std::rewind(in);
    QList<QByteArray> read;
    QByteArray line;
    while (Cli::readInputLine(in, line, 16))
        read << line;
    std::fclose(in);
    QCOMPARE(read, lines);
}

QTEST_GUILESS_MAIN(tst_InputLine)
#include "tst_inputline.moc"
