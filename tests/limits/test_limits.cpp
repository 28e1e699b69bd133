// The horizon limits: a wrong interpolation or rounding skips good positions or maps ones behind
// a tree; a wrong store order or a bad stored value loses the user's line.
#include <QtTest>

#include "core/env.h"
#include "core/error.h"
#include "limits/limits.h"
#include "settings/keys.h"
#include "support/fakerunview.h"

using namespace sl;

namespace {

// Counts flushes: every write outside a batch is one, a whole batch with writes is one.
class CountingStore : public MemorySettingsStore {
public:
    void write(const QString& app, const QString& section, const QString& key, const QString& value) override
    {
        MemorySettingsStore::write(app, section, key, value);
        if (depth == 0)
            ++flushes;
        else
            dirty = true;
    }
    void beginBatch() override { ++depth; }
    void endBatch() override
    {
        if (--depth == 0 && dirty) {
            ++flushes;
            dirty = false;
        }
    }
    int flushes = 0;
    int depth = 0;
    bool dirty = false;
};

struct Fixture {
    test::FakeRunView view;
    CountingStore store;
    EnvHolder holder{view, store};
    Env& env = holder.env();
    LimitTable table;

    QString stored(const keys::Key& k) { return store.read(keys::kApp, k.section, k.name, QStringLiteral("<absent>")); }
    void put(const keys::Key& k, const QString& v) { store.write(keys::kApp, k.section, k.name, v); }
    // The line the editor's Clear leaves, plus points given as row, alt pairs.
    void line(const QList<int>& points)
    {
        table.limitPoints.resetLine();
        int label = 2;
        for (int i = 0; i + 1 < points.size(); i += 2) {
            const int row = points[i];
            const int index = row == 0 ? 0 : row == 359 ? 1 : label++;
            table.limitPoints[row].set(index, points[i + 1], row);
        }
    }
};

} // namespace

class TestLimits : public QObject {
    Q_OBJECT
private slots:
    void interpolation_data()
    {
        QTest::addColumn<QList<int>>("points");    // row, alt pairs on a cleared line
        QTest::addColumn<QList<int>>("expected");  // row, alt, az triples after interpolation
        QTest::newRow("az 10 alt 20 to az 20 alt 30")
            << QList<int>{10, 20, 20, 30}
            << QList<int>{11, 21, 11, 15, 25, 15, 19, 29, 19, 9, 18, 9, 200, 14, 200};
        QTest::newRow("halves go to the even neighbour")
            << QList<int>{0, 0, 4, 2} << QList<int>{1, 0, 1, 2, 1, 2, 3, 2, 3};
        QTest::newRow("end points only: straight line")
            << QList<int>{0, 10, 359, 10} << QList<int>{1, 10, 1, 180, 10, 180, 358, 10, 358};
        QTest::newRow("falling segment, negative halves")
            << QList<int>{100, 3, 104, 1} << QList<int>{101, 2, 101, 102, 2, 102, 103, 2, 103};
        QTest::newRow("neighbouring points leave nothing between")
            << QList<int>{50, 40, 51, 60} << QList<int>{50, 40, 50, 51, 60, 51, 52, 60, 52};
    }
    void interpolation()
    {
        QFETCH(QList<int>, points);
        QFETCH(QList<int>, expected);
        Fixture f;
        f.line(points);
        f.table.limitPoints.interpolate();
        for (int i = 0; i + 2 < expected.size(); i += 3) {
            const LimitRow& r = f.table.limitPoints[expected[i]];
            QCOMPARE(r.altValue(), expected[i + 1]);
            QCOMPARE(r.azValue(), expected[i + 2]);
        }
        // Index columns are not touched, and row 360 is never part of the line.
        for (int row = 1; row < 359; ++row) {
            bool isPoint = false;
            for (int i = 0; i < points.size(); i += 2)
                isPoint = isPoint || points[i] == row;
            QCOMPARE(f.table.limitPoints[row].holdsPoint(), isPoint);
        }
        QVERIFY(!f.table.limitPoints[360].hasValue());
    }

    void loadLimitsStoresBeforeInterpolating()
    {
        Fixture f;
        f.line({0, 0, 10, 20, 359, 0});
        f.table.azLowLimit = 1.5;
        f.table.azHighLimit = 359;
        loadLimits(f.env, f.table);

        QVERIFY(f.table.limitsActive);
        QVERIFY(f.table.limitsLoaded);
        QCOMPARE(f.table.limitPoints[5].altValue(), 10);  // interpolated in memory
        QCOMPARE(f.stored(keys::limitAlt(5)), QStringLiteral("-1"));  // stored as it was before
        QCOMPARE(f.stored(keys::limitIndex(10)), QStringLiteral("2"));
        QCOMPARE(f.stored(keys::limitAlt(10)), QStringLiteral("20"));
        QCOMPARE(f.stored(keys::limitAz(359)), QStringLiteral("359"));
        QCOMPARE(f.stored(keys::azLowLimit), QStringLiteral("1.5"));
        QCOMPARE(f.stored(keys::azHighLimit), QStringLiteral("359"));
        QCOMPARE(f.store.writeCount(), 1083);
        QCOMPARE(f.store.flushes, 1);

        loadLimits(f.env, f.table);  // the next call stores the interpolated line
        QCOMPARE(f.stored(keys::limitAlt(5)), QStringLiteral("10"));
        QCOMPARE(f.stored(keys::limitIndex(5)), QStringLiteral("-1"));
        QCOMPARE(f.store.flushes, 2);
    }

    void clearanceField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("box");          // empty: no message box
        QTest::addColumn<QString>("storedKey");    // "txtMeridianClearance" afterwards
        QTest::addColumn<bool>("loaded");          // limitsActive and limitsLoaded
        QTest::addColumn<int>("writes");
        const QString range = QStringLiteral("Invalid meridian clearance: must be from 1 to 30.");
        const QString nan = QStringLiteral("Invalid meridian clearance: not a number");
        QTest::newRow("12") << "12" << "" << "12" << true << 1083;
        QTest::newRow("1 and 30 are allowed") << "30" << "" << "30" << true << 1083;
        QTest::newRow("45 is out of range yet loads") << "45" << range << "<absent>" << true << 1082;
        QTest::newRow("0") << "0" << range << "<absent>" << true << 1082;
        QTest::newRow("30.5 rounds to 30, text kept") << "30.5" << "" << "30.5" << true << 1083;
        QTest::newRow("too large for a whole number") << "1E20" << range << "<absent>" << true << 1082;
        QTest::newRow("not a number changes nothing") << "abc" << nan << "<absent>" << false << 0;
        QTest::newRow("empty field") << "" << nan << "<absent>" << false << 0;
    }
    void clearanceField()
    {
        QFETCH(QString, field);
        QFETCH(QString, box);
        QFETCH(QString, storedKey);
        QFETCH(bool, loaded);
        QFETCH(int, writes);
        Fixture f;
        f.line({});
        f.env.live.meridianClearance = field;
        loadLimits(f.env, f.table);
        QCOMPARE(f.view.boxes, box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(f.stored(keys::limitsClearance), storedKey);
        QCOMPARE(f.table.limitsActive, loaded);
        QCOMPARE(f.table.limitsLoaded, loaded);
        QCOMPARE(f.store.writeCount(), writes);
        QCOMPARE(f.store.flushes, writes ? 1 : 0);
        QCOMPARE(f.table.limitPoints[100].altValue(), loaded ? 0 : -1);  // interpolated or not
    }

    void clearanceComesFromTheSettingsDialog_data()
    {
        QTest::addColumn<QString>("myMeridianClearance");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QString() << 5;
        QTest::newRow("40, beyond the editor's range") << "40" << 40;
        QTest::newRow("not a number reads as the default") << "wide" << 5;
    }
    void clearanceComesFromTheSettingsDialog()
    {
        QFETCH(QString, myMeridianClearance);
        QFETCH(int, expected);
        Fixture f;
        if (!myMeridianClearance.isNull())
            f.put(keys::myMeridianClearance, myMeridianClearance);
        f.env.live.meridianClearance = QStringLiteral("12");
        loadLimits(f.env, f.table);
        QCOMPARE(f.table.meridianClearance, expected);
    }

    void checkBounds_data()
    {
        QTest::addColumn<QString>("az");
        QTest::addColumn<QString>("alt");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<bool>("skip");
        // The line is at altitude 25 from row 90 to row 110, 0 elsewhere.
        QTest::newRow("at the limit altitude") << "100" << "25" << 10.0 << 350.0 << false;
        QTest::newRow("24.6 rounds to 25") << "100" << "24.6" << 10.0 << 350.0 << false;
        QTest::newRow("24.4 is below") << "100" << "24.4" << 10.0 << 350.0 << true;
        QTest::newRow("azimuth rounds into the line") << "89.5" << "24" << 10.0 << 350.0 << true;
        QTest::newRow("at the low limit") << "10" << "5" << 10.0 << 350.0 << false;
        QTest::newRow("one degree below the low limit") << "9" << "5" << 10.0 << 350.0 << true;
        QTest::newRow("at the high limit") << "350" << "5" << 10.0 << 350.0 << false;
        QTest::newRow("one degree beyond the high limit") << "351" << "5" << 10.0 << 350.0 << true;
        QTest::newRow("fraction limit 1.5 rounds to 2") << "1" << "5" << 1.5 << 359.0 << true;
        QTest::newRow("limit 2.5 rounds to 2") << "2" << "5" << 2.5 << 359.0 << false;
        QTest::newRow("359.5 rounds to row 360, high limit 359") << "359.5" << "5" << 0.0 << 359.0 << true;
        QTest::newRow("row 360 has no altitude") << "359.5" << "0" << 0.0 << 360.0 << false;
        QTest::newRow("row 360 compares as 0") << "359.5" << "-1" << 0.0 << 360.0 << true;
        QTest::newRow("below row 0 is skipped") << "-0.6" << "45" << -10.0 << 400.0 << true;
        QTest::newRow("-0.5 rounds to row 0") << "-0.5" << "45" << -10.0 << 400.0 << false;
        QTest::newRow("beyond row 360 is skipped") << "360.6" << "45" << -10.0 << 400.0 << true;
        QTest::newRow("far outside") << "1E300" << "45" << -10.0 << 400.0 << true;
    }
    void checkBounds()
    {
        QFETCH(QString, az);
        QFETCH(QString, alt);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(bool, skip);
        Fixture f;
        f.line({0, 0, 89, 0, 90, 25, 110, 25, 111, 0, 359, 0});
        f.table.limitPoints.interpolate();
        f.table.azLowLimit = low;
        f.table.azHighLimit = high;
        f.view.status = QStringLiteral("Az=100.00  Alt=25.00");
        sl::checkBounds(f.env, f.table, az, alt);
        QCOMPARE(f.env.st.outOfBounds, skip);
        QCOMPARE(f.view.status,
                 QStringLiteral("Az=100.00  Alt=25.00") + (skip ? QStringLiteral(" - SKIP\r\n") : QStringLiteral("\r\n")));
        QCOMPARE(f.env.st.ctxText, QStringLiteral("Checking for out of bounds condition."));
    }

    void checkBoundsNeverClearsAndRejectsText()
    {
        Fixture f;
        f.line({});
        f.table.limitPoints.interpolate();
        f.table.azHighLimit = 359;
        f.env.st.outOfBounds = true;  // set earlier for this position
        sl::checkBounds(f.env, f.table, QStringLiteral("100"), QStringLiteral("45"));
        QVERIFY(f.env.st.outOfBounds);
        QCOMPARE(f.view.status, QStringLiteral(" - SKIP\r\n"));
        QVERIFY_THROWS_EXCEPTION(Error, sl::checkBounds(f.env, f.table, QStringLiteral("east"), QStringLiteral("45")));
    }

    void storedLineDefaults()
    {
        Fixture f;
        f.table.limitPoints[360].set(7, 30, 360);  // placed by the editor; never stored
        const StoredLineLoad r = loadStoredLimits(f.env, f.table);
        QVERIFY(!r.failed());
        QCOMPARE(r.pointLabelCount, 1);
        QVERIFY(r.points.empty());
        QCOMPARE(f.env.live.meridianClearance, QStringLiteral("5"));
        QCOMPARE(f.table.meridianClearance, 5);
        QCOMPARE(f.table.azLowLimit, 0.0);
        QCOMPARE(f.table.azHighLimit, 359.0);
        QCOMPARE(f.table.limitPoints[0], (LimitRow{0, 0, 0}));
        QCOMPARE(f.table.limitPoints[359], (LimitRow{1, 0, 359}));
        QCOMPARE(f.table.limitPoints[200], (LimitRow{-1, -1, -1}));
        QCOMPARE(f.table.limitPoints[360], (LimitRow{7, 30, 360}));
        QCOMPARE(f.env.st.ctxText, QStringLiteral("Getting az registry values for index 358"));
    }

    // Start-up: the stored line is read, then loadLimits stores and interpolates it. A second
    // program run must find the same line, also when the first began with an unset table.
    void storedLineRoundTrip()
    {
        Fixture f;
        loadLimits(f.env, f.table);  // nothing loaded yet: rows without values
        LimitTable fresh;
        loadStoredLimits(f.env, fresh);
        QCOMPARE(fresh.limitPoints[0], (LimitRow{0, 0, 0}));
        QCOMPARE(fresh.limitPoints[100], (LimitRow{-1, -1, -1}));

        f.line({0, 5, 45, 30, 120, 12, 359, 8});
        f.table.azLowLimit = 20;
        f.table.azHighLimit = 340;
        f.env.live.meridianClearance = QStringLiteral("7");
        loadLimits(f.env, f.table);

        LimitTable next;
        const StoredLineLoad r = loadStoredLimits(f.env, next);
        QVERIFY(!r.failed());
        QCOMPARE(r.pointLabelCount, 3);
        QCOMPARE(r.points.size(), size_t(2));
        QCOMPARE(r.points[0].row, 45);
        QCOMPARE(r.points[0].labelIndex, 2);
        QCOMPARE(r.points[1].row, 120);
        QCOMPARE(r.points[1].labelIndex, 3);
        QCOMPARE(next.meridianClearance, 7);
        QCOMPARE(next.azLowLimit, 20.0);
        loadLimits(f.env, next);
        for (int row = 0; row < LimitPoints::kRows; ++row)
            QCOMPARE(next.limitPoints[row], f.table.limitPoints[row]);
    }

    void storedLineRepairs_data()
    {
        QTest::addColumn<QStringList>("keyValues");  // key, value pairs of section "limits"
        QTest::addColumn<QList<int>>("pointRows");   // rows 1 to 358 that hold points, in order
        QTest::addColumn<QString>("failedStep");     // empty: no failure
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QList<int>>("rows");        // row, index, alt, az checks
        QTest::newRow("gaps in the label indexes")
            << QStringList{"index-50", "7", "alt-50", "10", "az-50", "50", "index-100", "3", "alt-100", "20",
                           "az-100", "100", "index-200", "12", "alt-200", "30", "az-200", "200"}
            << QList<int>{50, 100, 200} << "" << 0 << QList<int>{50, 2, 10, 50, 100, 3, 20, 100, 200, 4, 30, 200};
        QTest::newRow("repeated and end-point indexes in the middle")
            << QStringList{"index-50", "1", "alt-50", "10", "az-50", "50", "index-60", "1", "alt-60", "20",
                           "az-60", "60", "index-70", "-5", "alt-70", "30", "az-70", "70"}
            << QList<int>{50, 60, 70} << "" << 0 << QList<int>{50, 2, 10, 50, 60, 3, 20, 60, 70, 4, 30, 70};
        QTest::newRow("end rows naming other labels")
            << QStringList{"index-0", "5", "alt-0", "3", "index-359", "-1", "alt-359", "4"}
            << QList<int>{} << "" << 0 << QList<int>{0, 0, 3, 0, 359, 1, 4, 359};
        QTest::newRow("empty texts count as absent")
            << QStringList{"index-0", "", "alt-0", "", "az-0", "", "index-80", "", "alt-80", "", "az-80", ""}
            << QList<int>{} << "" << 0 << QList<int>{0, 0, 0, 0, 80, -1, -1, -1};
        QTest::newRow("non-numeric altitude drops that point only")
            << QStringList{"index-100", "2", "alt-100", "high", "az-100", "100", "index-150", "3", "alt-150", "40",
                           "az-150", "150"}
            << QList<int>{150} << "Getting alt registry values for index 100" << 13
            << QList<int>{100, -1, -1, -1, 150, 2, 40, 150};
        QTest::newRow("non-numeric index of row 0")
            << QStringList{"index-0", "S", "alt-0", "12"} << QList<int>{} << "Getting index-0 registry value." << 13
            << QList<int>{0, 0, 12, 0};
        QTest::newRow("non-numeric az of row 359")
            << QStringList{"az-359", "end", "alt-359", "9"} << QList<int>{} << "Getting az-359 registry value." << 13
            << QList<int>{359, 1, 9, 359};
        QTest::newRow("too large for a whole number")
            << QStringList{"index-30", "2", "alt-30", "1E12", "az-30", "30"} << QList<int>{}
            << "Getting alt registry values for index 30" << 6 << QList<int>{30, -1, -1, -1};
        QTest::newRow("first failure is reported, the rest still read")
            << QStringList{"txtMeridianClearance", "wide", "azHighLimit", "", "index-40", "2", "alt-40", "11",
                           "az-40", "40"}
            << QList<int>{40} << "Setting limits." << 13 << QList<int>{40, 2, 11, 40, 359, 1, 0, 359};
    }
    void storedLineRepairs()
    {
        QFETCH(QStringList, keyValues);
        QFETCH(QList<int>, pointRows);
        QFETCH(QString, failedStep);
        QFETCH(int, errorNumber);
        QFETCH(QList<int>, rows);
        Fixture f;
        for (int i = 0; i + 1 < keyValues.size(); i += 2)
            f.store.write(keys::kApp, keys::kLimits, keyValues[i], keyValues[i + 1]);
        const StoredLineLoad r = loadStoredLimits(f.env, f.table);

        QList<int> got;
        for (int i = 0; i < int(r.points.size()); ++i) {
            got << r.points[size_t(i)].row;
            QCOMPARE(r.points[size_t(i)].labelIndex, i + 2);
            QCOMPARE(f.table.limitPoints[r.points[size_t(i)].row].indexValue(), i + 2);
        }
        QCOMPARE(got, pointRows);
        QCOMPARE(r.pointLabelCount, 1 + int(pointRows.size()));
        QCOMPARE(r.failedStep, failedStep);
        QCOMPARE(r.errorNumber, errorNumber);
        if (r.failed())
            QCOMPARE(f.env.st.ctxText, failedStep);
        for (int i = 0; i + 3 < rows.size(); i += 4)
            QCOMPARE(f.table.limitPoints[rows[i]], (LimitRow{rows[i + 1], rows[i + 2], rows[i + 3]}));
        // Every point row of the line names a label that the load hands out.
        for (int row = 1; row < 359; ++row)
            if (f.table.limitPoints[row].holdsPoint())
                QVERIFY(pointRows.contains(row));
    }

    void storedLineFailureText()
    {
        Fixture f;
        f.put(keys::azLowLimit, QStringLiteral("west"));
        const StoredLineLoad r = loadStoredLimits(f.env, f.table);
        QCOMPARE(r.failureText(), QStringLiteral("Setting limits.\r\nError #: 13 - Type mismatch"));
        QCOMPARE(f.table.azLowLimit, 0.0);
        QCOMPARE(f.env.live.meridianClearance, QStringLiteral("5"));
    }
};

QTEST_GUILESS_MAIN(TestLimits)
#include "test_limits.moc"
