/*
 * Checks the conversions between MM/DD/YY text, dates and day numbers counted from 1970-01-01, and
 * the overflow-checked addition of 64-bit sums. Each valid day goes through all the conversions in
 * both directions, so they cannot drift apart. Invalid texts must give no date at all, and a
 * refused addition must leave its operands as they were.
 */
#include "common/CheckedSum.h"
#include "common/DayText.h"

#include <QTest>

#include <limits>

class tst_DayText : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void notDays_data();
    void notDays();
    void window();
    void checkedSum();
};

void tst_DayText::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    // Two-digit years cover a hundred years from 1969: 69 to 99 are 19xx and 00 to 68 are 20xx, so
    // "69" is the earliest year and "68" the latest.
    QTest::newRow("first of the window") << "01/01/69" << QDate(1969, 1, 1);
    QTest::newRow("last of the window") << "12/31/68" << QDate(2068, 12, 31);
    QTest::newRow("leap day") << "02/29/24" << QDate(2024, 2, 29);
    QTest::newRow("2000") << "03/01/00" << QDate(2000, 3, 1);
    QTest::newRow("epoch") << "01/01/70" << QDate(1970, 1, 1);
}

// Text to date, date to text, and the day number to text agree at the window's edges and in it.
void tst_DayText::texts()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    QCOMPARE(DayText::toDate(text), std::optional<QDate>(date));
    QCOMPARE(DayText::of(date), text);
    const std::int64_t number = DayText::daysFromCivil(date.year(), date.month(), date.day());
    // Qt's calendar serves as the independent count; the first row gives -365, so negative day
    // numbers are covered as well.
    QCOMPARE(number, QDate(1970, 1, 1).daysTo(date));
    QCOMPARE(QString::fromStdString(DayText::ofNumber(number)), text);
    QVERIFY(DayText::inWindow(number));
    QCOMPARE(DayText::parseCommandLine(text), std::optional<QDate>(date));
    QCOMPARE(DayText::parseCommandLine(date.toString(Qt::ISODate)), std::optional<QDate>(date));
}

void tst_DayText::notDays_data()
{
    QTest::addColumn<QString>("text");
    // 2023 has no 29 February, so the day must be checked against its month and year, not just
    // against 31.
    QTest::newRow("not leap") << "02/29/23";
    QTest::newRow("month 13") << "13/01/24";
    QTest::newRow("day 0") << "01/00/24";
    QTest::newRow("short year") << "01/01/2";
    QTest::newRow("dashes") << "01-01-24";
    QTest::newRow("trailing") << "01/01/24 ";
    QTest::newRow("letters") << "0a/01/24";
}

void tst_DayText::notDays()
{
    QFETCH(QString, text);
    QCOMPARE(DayText::toDate(text), std::nullopt);
    QCOMPARE(DayText::parseCommandLine(text), std::nullopt);
}

void tst_DayText::window()
{
    QCOMPARE(DayText::kFirstNumber, QDate(1970, 1, 1).daysTo(DayText::kFirstDay));
    QCOMPARE(DayText::kLastNumber, QDate(1970, 1, 1).daysTo(DayText::kLastDay));
    QVERIFY(!DayText::inWindow(DayText::kFirstNumber - 1));
    QVERIFY(!DayText::inWindow(DayText::kLastNumber + 1));
    // Beyond the window the command line's ISO form is refused, not folded into it.
    QCOMPARE(DayText::parseCommandLine("2069-01-01"), std::nullopt);
    QCOMPARE(DayText::parseCommandLine("1968-12-31"), std::nullopt);
}

void tst_DayText::checkedSum()
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t sum = max - 1;
    QVERIFY(CheckedSum::add(sum, 1));
    QCOMPARE(sum, max);
    // The sum already stands at the maximum: the addition reports false and leaves the value
    // unwrapped.
    QVERIFY(!CheckedSum::add(sum, 1));
    QCOMPARE(sum, max);
    std::int64_t low = std::numeric_limits<std::int64_t>::min();
    QVERIFY(!CheckedSum::add(low, -1));
    // A pair changes both halves or neither.
    std::int64_t sent = 5;
    std::int64_t received = max;
    // 5 + 1 would fit but the maximum + 1 does not, so the first half must stay 5 although its own
    // addition could succeed.
    QVERIFY(!CheckedSum::addPair(sent, received, 1, 1));
    QCOMPARE(sent, 5);
    QCOMPARE(received, max);
}

QTEST_GUILESS_MAIN(tst_DayText)
#include "tst_daytext.moc"
