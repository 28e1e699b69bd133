// The shared number rules: a wrong rounding or a misread separator shows up in every file and
// message of a run, so they are checked under a point locale and a comma locale.
#include <QLocale>
#include <QtTest>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/numbers.h"

using namespace sl;

class TestNumbers : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void isNumeric_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "en_US" << "12" << true << 12.0;
        QTest::newRow("blanks") << "en_US" << "  -2.5 " << true << -2.5;
        QTest::newRow("plus") << "en_US" << "+3" << true << 3.0;
        QTest::newRow("fraction only") << "en_US" << ".5" << true << 0.5;
        QTest::newRow("exponent") << "en_US" << "1E3" << true << 1000.0;
        QTest::newRow("grouping") << "en_US" << "2,0" << true << 20.0;
        QTest::newRow("empty") << "en_US" << "" << false << 0.0;
        QTest::newRow("letters") << "en_US" << "abc" << false << 0.0;
        QTest::newRow("trailing letter") << "en_US" << "12a" << false << 0.0;
        QTest::newRow("lone sign") << "en_US" << "-" << false << 0.0;
        QTest::newRow("two points") << "en_US" << "1.2.3" << false << 0.0;
        QTest::newRow("comma decimal") << "de_DE" << "2,5" << true << 2.5;
        QTest::newRow("comma locale group") << "de_DE" << "2.0" << true << 20.0;
        QTest::newRow("comma locale mixed") << "de_DE" << "1.234,5" << true << 1234.5;
        QTest::newRow("regional minus sign") << "sv_SE" << "−2,5" << true << -2.5;
        QTest::newRow("plain minus, U+2212 region") << "sv_SE" << "-2,5" << true << -2.5;
    }
    void isNumeric()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, numeric);
        QFETCH(double, value);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(num::isNumeric(text), numeric);
        if (numeric)
            QCOMPARE(num::toDouble(text), value);
        else
            QVERIFY_THROWS_EXCEPTION(Error, num::toDouble(text));
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // INT_MIN: overflow
        QTest::newRow("2.5 to even") << "2.5" << 2;
        QTest::newRow("3.5 to even") << "3.5" << 4;
        QTest::newRow("-2.5") << "-2.5" << -2;
        QTest::newRow("2.51") << "2.51" << 3;
        QTest::newRow("max") << "32767" << 32767;
        QTest::newRow("overflow") << "32768" << INT_MIN;
        QTest::newRow("min") << "-32768" << -32768;
        QTest::newRow("32767.5 overflows") << "32767.5" << INT_MIN;
    }
    void wholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        if (expected == INT_MIN) {
            try {
                num::toInt16(text);
                QFAIL("no overflow");
            } catch (const Error& e) {
                QCOMPARE(e.number(), 6);
            }
        } else {
            QCOMPARE(int(num::toInt16(text)), expected);
        }
    }

    void rounding_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("expected");
        QTest::newRow("0.125") << 0.125 << 2 << 0.12;
        QTest::newRow("0.375") << 0.375 << 2 << 0.38;
        QTest::newRow("2.675 as stored") << 2.675 << 2 << 2.67;
        QTest::newRow("-1.005") << -1.005 << 2 << -1.0;  // -1.00499999... as stored
        QTest::newRow("12.34567") << 12.34567 << 4 << 12.3457;
        QTest::newRow("whole 0.5") << 0.5 << 0 << 0.0;
        QTest::newRow("whole 1.5") << 1.5 << 0 << 2.0;
    }
    void rounding()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(double, expected);
        QCOMPARE(num::roundHalfEven(value, decimals), expected);
    }

    // The quick path for values away from a half must give, bit for bit, what deciding on the
    // value's long decimal text gives: near halves (0.125, 2.675 as stored, one step either side)
    // and across magnitudes and signs.
    void roundingMatchesDecimalText()
    {
        auto byText = [](double value, int decimals) {
            const QString exact = QString::number(value, 'f', decimals + 17);
            const int dot = exact.indexOf(u'.');
            const QString head = exact.left(dot + 1 + decimals);
            const QString tail = exact.mid(dot + 1 + decimals);
            double base = head.toDouble();
            bool up = tail[0] > u'5';
            if (tail[0] == u'5') {
                up = tail.mid(1).count(u'0') != tail.size() - 1;
                if (!up) {
                    const QChar last = head.back() == u'.' ? head[head.size() - 2] : head.back();
                    up = last.digitValue() % 2 == 1;
                }
            }
            if (up)
                base += value < 0 ? -std::pow(10.0, -decimals) : std::pow(10.0, -decimals);
            return QString::number(base, 'f', decimals).toDouble();
        };
        quint64 state = 12345;
        auto next = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return double(state >> 11) / double(1ULL << 53);
        };
        int checked = 0;
        for (int decimals = 1; decimals <= 9; ++decimals) {
            const double unit = std::pow(10.0, -decimals);
            for (int k = 0; k < 1500; ++k) {
                const double magnitude = std::pow(10.0, 6.0 * next() - 3.0);
                const double half = (std::floor(next() * 100000) + 0.5) * unit;
                for (double v : {magnitude * (next() - 0.5), half, std::nextafter(half, 0.0), std::nextafter(half, 1e9),
                                 -half, k / 8.0, -k / 1024.0}) {
                    const double got = num::roundHalfEven(v, decimals);
                    const double want = byText(v, decimals);
                    if (std::memcmp(&got, &want, sizeof got) != 0)
                        QFAIL(qPrintable(QStringLiteral("%1 to %2 places: %3, by its text %4")
                                             .arg(v, 0, 'g', 17).arg(decimals).arg(got, 0, 'g', 17).arg(want, 0, 'g', 17)));
                    ++checked;
                }
            }
        }
        QVERIFY(checked > 90000);
    }

    void generalForm_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole") << "en_US" << 12.0 << "12";
        QTest::newRow("no trailing zeros") << "en_US" << 2.50 << "2.5";
        QTest::newRow("15 digits") << "en_US" << 0.1 + 0.2 << "0.3";
        QTest::newRow("negative") << "en_US" << -0.001 << "-0.001";
        QTest::newRow("zero") << "en_US" << 0.0 << "0";
        QTest::newRow("huge") << "en_US" << 1e20 << "1E+20";
        QTest::newRow("comma") << "de_DE" << 2.5 << "2,5";
        QTest::newRow("no grouping") << "de_DE" << 12345.25 << "12345,25";
        // The 8-bit journal files cannot hold the U+2212 minus that some regions name.
        QTest::newRow("minus stays ascii") << "sv_SE" << -20.75 << "-20,75";
    }
    void generalForm()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(num::text(value), expected);
    }

    void fixedAndLeading()
    {
        QCOMPARE(num::fixed(5, 7), QStringLiteral("5.0000000"));
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        QCOMPARE(num::fixed(123.4567, 7), QStringLiteral("123,4567000"));
        QLocale::setDefault(QLocale(QStringLiteral("fi_FI")));
        QCOMPARE(num::fixed(-1.5, 2), QStringLiteral("-1,50"));
        QCOMPARE(num::text(std::int64_t(-7)), QStringLiteral("-7"));
        QCOMPARE(num::leadingInteger(QStringLiteral("   12  ")), 12);
        QCOMPARE(num::leadingInteger(QStringLiteral("Map #")), 0);
        QCOMPARE(num::leadingInteger(QStringLiteral(" -7x")), -7);
    }
};

QTEST_GUILESS_MAIN(TestNumbers)
#include "test_numbers.moc"
