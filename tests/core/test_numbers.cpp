// The shared number rules: a wrong rounding or a misread separator shows up in every file and
// message of a run, so they are checked under point, comma, blank-grouping and Persian regions.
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

    // The regional grammar, per region: grouped and ungrouped forms, misplaced separators,
    // exponents, signs. A group separator counts only where it groups whole thousands of the
    // integer part; anything else is not a number (under de_DE "0.5" once read 5 and "2.5" 25).
    void isNumeric_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<double>("value");
        const QString fa = QStringLiteral("fa_IR");
        const QString faPoint = QString(QChar(0x066B));
        const QString faGroup = QString(QChar(0x066C));
        struct Row {
            const char* name;
            QString locale;
            QString text;
            bool numeric;
            double value;
        };
        const QList<Row> rows{
            {"plain", "C", "12", true, 12},
            {"blanks", "C", "  -2.5 ", true, -2.5},
            {"plus", "C", "+3", true, 3},
            {"fraction only", "C", ".5", true, 0.5},
            {"exponent", "C", "1E3", true, 1000},
            {"exponent with sign and fraction", "C", "-2.5e-2", true, -0.025},
            {"exponent without digits", "C", "1E", false, 0},
            {"grouped thousands", "C", "1,234,567.5", true, 1234567.5},
            {"grouped, exponent", "C", "1,234E1", true, 12340},
            {"comma as decimal", "C", "1,0", false, 0},
            {"group of two", "C", "2,50", false, 0},
            {"group of four", "C", "1,2345", false, 0},
            {"first group of four", "C", "1234,567", false, 0},
            {"group after the point", "C", "1.234,567", false, 0},
            {"leading zero group", "C", "0,500", false, 0},
            {"trailing group separator", "C", "1,", false, 0},
            {"empty", "C", "", false, 0},
            {"letters", "C", "abc", false, 0},
            {"trailing letter", "C", "12a", false, 0},
            {"lone sign", "C", "-", false, 0},
            {"two points", "C", "1.2.3", false, 0},
            {"U+2212 minus", "C", QString(QChar(0x2212)) + "4", true, -4},
            {"de: comma decimal", "de_DE", "2,5", true, 2.5},
            {"de: grouped with decimal", "de_DE", "1.234.567,5", true, 1234567.5},
            {"de: grouped whole", "de_DE", "-1.234", true, -1234},
            {"de: point of 0.5", "de_DE", "0.5", false, 0},
            {"de: point of 2.5", "de_DE", "2.5", false, 0},
            {"de: point line number", "de_DE", "174.0000000", false, 0},
            {"de: default of a point region", "de_DE", "1.77", false, 0},
            {"de: point after comma", "de_DE", "1,234.5", false, 0},
            {"de: leading zero group", "de_DE", "0.500", false, 0},
            {"de: exponent", "de_DE", "2,5E2", true, 250},
            {"fr: narrow no-break group", "fr_FR", "1" + QString(QChar(0x202F)) + "234,5", true, 1234.5},
            {"fr: typed blank group", "fr_FR", "1 234 567", true, 1234567},
            {"fr: no-break group", "fr_FR", "12" + QString(QChar(0x00A0)) + "345", true, 12345},
            {"fr: blank inside a group", "fr_FR", "1 23", false, 0},
            {"fr: point", "fr_FR", "1.5", false, 0},
            {"fa: regional decimal", fa, "2" + faPoint + "5", true, 2.5},
            {"fa: persian digits", fa, QString(QChar(0x06F1)) + QChar(0x06F2) + faPoint + QChar(0x06F5), true, 12.5},
            {"fa: grouped", fa, "1" + faGroup + "234" + faPoint + "5", true, 1234.5},
            {"fa: misplaced group", fa, "12" + faGroup + "34", false, 0},
            {"fa: regional minus sign", fa, QString(QChar(0x200E)) + QChar(0x2212) + "3" + faPoint + "5", true, -3.5},
            {"fa: plain minus", fa, "-3", true, -3},
            {"fa: point", fa, "1.77", false, 0},
            {"sv: U+2212 minus", "sv_SE", QString(QChar(0x2212)) + "2,5", true, -2.5},
            {"sv: plain minus", "sv_SE", "-2,5", true, -2.5},
            {"de_CH: apostrophe group", "de_CH", "1'234.5", true, 1234.5},
            // Plain ASCII digits read as they stand in every region (a cancel time, a count).
            {"de: plain digits with a leading zero", "de_DE", "0959", true, 959},
            {"fa: plain ASCII digits", fa, "2359", true, 2359},
            {"fifteen digits", "C", "123456789012345", true, 123456789012345.0},
            {"sixteen digits", "de_DE", "1234567890123456", true, 1234567890123456.0},
        };
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.locale << r.text << r.numeric << r.value;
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

    // The coordinates of a point line: never grouped, so "." and "," (and the region's own
    // separator) are all decimal separators, in every region.
    void ungrouped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<double>("value");
        QTest::newRow("point") << " 174.0000000 " << true << 174.0;
        QTest::newRow("comma") << " 20,2500000" << true << 20.25;
        QTest::newRow("negative") << "-5,5" << true << -5.5;
        QTest::newRow("whole") << "  7" << true << 7.0;
        QTest::newRow("grouped is no coordinate") << "1,234.5" << false << 0.0;
        QTest::newRow("two separators") << "1.234.567" << false << 0.0;
        QTest::newRow("blank") << "" << false << 0.0;
        QTest::newRow("question mark of an old Persian file") << "174?0000000" << false << 0.0;
    }
    void ungrouped()
    {
        QFETCH(QString, text);
        QFETCH(bool, numeric);
        QFETCH(double, value);
        for (const char* locale : {"C", "de_DE", "fr_FR", "fa_IR"}) {
            QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
            QCOMPARE(num::isUngroupedNumeric(text), numeric);
            if (numeric)
                QCOMPARE(num::ungroupedToDouble(text), value);
            else
                QVERIFY_THROWS_EXCEPTION(Error, num::ungroupedToDouble(text));
        }
        QLocale::setDefault(QLocale(QStringLiteral("fa_IR")));
        QCOMPARE(num::ungroupedToDouble(QStringLiteral(" 20") + QChar(0x066B) + QStringLiteral("5")), 20.5);
    }

    // Numbers typed into a window: the region's form and the plain decimal point both read; the
    // store gets the plain form (the same text in every region), and a stored number goes back
    // into a field in the region's form.
    void fieldNumbers_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");   // NaN: not a number
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("field");  // storedToField(stored)
        const double no = std::nan("");
        const QString faPoint = QString(QChar(0x066B));
        QTest::newRow("de comma") << "de_DE" << "20,5" << 20.5 << "20.5" << "20,5";
        QTest::newRow("de point") << "de_DE" << "20.5" << 20.5 << "20.5" << "20,5";
        QTest::newRow("de grouped thousands") << "de_DE" << "1.234" << 1234.0 << "1234" << "1234";
        QTest::newRow("de whole") << "de_DE" << " 3 " << 3.0 << "3" << "3";
        QTest::newRow("de letters") << "de_DE" << "xyz" << no << "xyz" << "xyz";
        QTest::newRow("de two separators") << "de_DE" << "1,2.5" << no << "1,2.5" << "1,2.5";
        QTest::newRow("C point") << "C" << "40.5" << 40.5 << "40.5" << "40.5";
        QTest::newRow("C comma is no decimal") << "C" << "40,5" << no << "40,5" << "40,5";
        QTest::newRow("fa own separator") << "fa_IR" << QStringLiteral("20") + faPoint + QStringLiteral("5") << 20.5 << "20.5"
                                          << QStringLiteral("20") + faPoint + QStringLiteral("5");
        QTest::newRow("fa point") << "fa_IR" << "20.5" << 20.5 << "20.5" << QStringLiteral("20") + faPoint + QStringLiteral("5");
    }
    void fieldNumbers()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(double, value);
        QFETCH(QString, stored);
        QFETCH(QString, field);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(num::isFieldNumeric(text), !std::isnan(value));
        if (std::isnan(value)) {
            QVERIFY_THROWS_EXCEPTION(Error, num::fieldToDouble(text));
            QCOMPARE(num::fieldForm(text), text);
        } else {
            QCOMPARE(num::fieldToDouble(text), value);
            // The field's text as the rest of the system reads it gives the same value.
            QCOMPARE(num::toDouble(num::fieldForm(text)), value);
        }
        QCOMPARE(num::storedForm(text), stored);
        QCOMPARE(num::storedToField(stored), field);
        // What was stored reads back as the same number in every other region.
        if (!std::isnan(value))
            for (const char* other : {"C", "de_DE", "fa_IR"}) {
                QLocale::setDefault(QLocale(QString::fromLatin1(other)));
                QCOMPARE(num::toDouble(num::storedToField(stored)), value);
            }
    }

    // What the program writes reads back as the same number in the same region: the general
    // form, seven decimals, and its own defaults put into fields ("1.77" became 177 under de_DE).
    void writtenReadsBack_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("scale");  // regional("1.77")
        QTest::newRow("C") << "C" << "1.77";
        QTest::newRow("de_DE") << "de_DE" << "1,77";
        QTest::newRow("fr_FR") << "fr_FR" << "1,77";
        QTest::newRow("fa_IR") << "fa_IR" << QStringLiteral("1") + QChar(0x066B) + QStringLiteral("77");
        QTest::newRow("sv_SE") << "sv_SE" << "1,77";
    }
    void writtenReadsBack()
    {
        QFETCH(QString, locale);
        QFETCH(QString, scale);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(num::regional(QStringLiteral("1.77")), scale);
        QCOMPARE(num::toDouble(scale), 1.77);
        for (double v : {0.0, 1.24, -0.001, 174.0, 1234567.125, -20.75, 1e20, 2.5e-7}) {
            QCOMPARE(num::toDouble(num::text(v)), v);
            QCOMPARE(num::toDouble(num::fixed(v, 3)), num::roundHalfEven(v, 3));
            QCOMPARE(num::ungroupedToDouble(num::fixed(v, 7)), num::roundHalfEven(v, 7));
        }
    }

    // Files take ASCII digits, "." and "-" where the region's are not ASCII; other text stays.
    void fileForm_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        const QString faPoint = QString(QChar(0x066B));
        QTest::newRow("C unchanged") << "C" << "Az=174.5  Alt=20" << QByteArray("Az=174.5  Alt=20");
        QTest::newRow("de keeps its comma") << "de_DE" << "Az=174,5" << QByteArray("Az=174,5");
        QTest::newRow("fa separator") << "fa_IR" << " 20" + faPoint + "5000000" << QByteArray(" 20.5000000");
        QTest::newRow("fa date stamp") << "fa_IR"
                                       << QStringLiteral("Start: ") + QChar(0x06F2) + QChar(0x06F0) + QChar(0x06F2) + QChar(0x06F6)
                                              + "/" + QChar(0x06F1) + QChar(0x06F2) + "/" + QChar(0x06F1) + QChar(0x06F5)
                                       << QByteArray("Start: 2026/12/15");
        QTest::newRow("ar date marks") << "ar_EG" << QString(QChar(0x0661)) + QChar(0x0665) + QChar(0x200F) + "/" + QChar(0x0660)
                                       << QByteArray("15/0");
        QTest::newRow("fa minus sign") << "fa_IR" << QString(QChar(0x200E)) + QChar(0x2212) + "3" << QByteArray("-3");
        QTest::newRow("sv minus sign") << "sv_SE" << QString(QChar(0x2212)) + "2,5" << QByteArray("-2,5");
        QTest::newRow("user text in Latin-1") << "fa_IR" << QStringLiteral("0600\u00e9") << QByteArray("0600\xe9");
    }
    void fileForm()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(num::fileBytes(text), bytes);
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
