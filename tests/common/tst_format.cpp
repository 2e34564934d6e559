/*
 * Checks how numbers are turned into text: single-precision values with a sign place and no
 * leading zero, and whole numbers laid out by a pattern of digit groups. The single-precision rows
 * run twice, the second time under a locale with a decimal comma, and must give the same text.
 */
#include "common/Format.h"

#include <QTest>

#include <clocale>

class tst_Format : public QObject
{
    Q_OBJECT
private slots:
    void single_data();
    void single();
    // Qt Test finds a test's rows by the "_data" name, so this forwarder lets both tests share one
    // table.
    void singleUnderRussianLocale_data() { single_data(); }
    void singleUnderRussianLocale();
    void digitsPattern_data();
    void digitsPattern();
};

void tst_Format::single_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0f << " 0";
    // A blank stands where a minus would be, so " 12.34375" and "-.25" both start with a sign
    // place.
    QTest::newRow("twelve") << 12.34375f << " 12.34375";
    QTest::newRow("half") << 0.5f << " .5";
    QTest::newRow("small") << 0.015625f << " .015625";
    QTest::newRow("whole") << 3.0f << " 3";
    // Seven significant digits are kept: 1234.5678 rounds to 1234.568, and 12345678 in the next
    // row to 12345680.
    QTest::newRow("seven digits") << 1234.5678f << " 1234.568";
    QTest::newRow("large") << 12345678.0f << " 12345680";
    QTest::newRow("negative") << -0.25f << "-.25";
    QTest::newRow("tiny") << 0.0000305f << " .0000305";
}

void tst_Format::single()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(Format::single(value), text);
}

// A Russian desktop's process locale has "," as its decimal point; the timings must not follow it.
void tst_Format::singleUnderRussianLocale()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // into a string for restoring later.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // scripts/install-deps.sh generates the locale for the tests: missing, the check would prove nothing.
    QVERIFY2(std::setlocale(LC_ALL, "ru_RU.UTF-8"), "the ru_RU.UTF-8 locale cannot be set (scripts/install-deps.sh test)");
    const QString comma = QString::fromLatin1(std::localeconv()->decimal_point);
    const QString shown = Format::single(value);
    // The locale is put back before the comparisons, because a failing QCOMPARE returns at once
    // and would leave the comma locale to the tests after it.
    std::setlocale(LC_ALL, before.c_str());
    QCOMPARE(comma, QStringLiteral(","));
    QCOMPARE(shown, text);
}

void tst_Format::digitsPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("size 1464") << "### ##0" << quint64(1464) << "1 464";
    // A '#' without a digit vanishes but the pattern's blank stays, so 54 gets one leading blank;
    // a pattern with three blanks gives 0 three of them.
    QTest::newRow("size 54") << "### ##0" << quint64(54) << " 54";
    QTest::newRow("size 0") << "### ##0" << quint64(0) << " 0";
    // Digits beyond the pattern's six places are kept in front, ungrouped: 12345678 gives "12345
    // 678".
    QTest::newRow("size beyond") << "### ##0" << quint64(12345678) << "12345 678";
    QTest::newRow("bytes 1234567") << "### ### ### ##0" << quint64(1234567) << " 1 234 567";
    QTest::newRow("bytes 12345") << "### ### ### ##0" << quint64(12345) << "  12 345";
    QTest::newRow("bytes 0") << "### ### ### ##0" << quint64(0) << "   0";
    QTest::newRow("bytes 13 digits") << "### ### ### ##0" << quint64(1234567890123) << "1234 567 890 123";
    QTest::newRow("bytes 12 digits") << "### ### ### ##0" << quint64(123456789012) << "123 456 789 012";
}

void tst_Format::digitsPattern()
{
    QFETCH(QString, pattern);
    QFETCH(quint64, value);
    QFETCH(QString, text);
    QCOMPARE(Format::digitsPattern(value, pattern), text);
}

QTEST_GUILESS_MAIN(tst_Format)
#include "tst_format.moc"
