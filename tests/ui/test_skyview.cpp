// The sky view: where the chart puts a position (zenith in the centre, horizon on the rim, east
// on the LEFT), the colour each state paints, the shading of the limits, the bounds check it
// shares with the run, the time-left estimate, the window following synthetic run events, the
// engine telling its observer what happens on a real (fake-automation) run, the PNG picture,
// and "starloom sky" drawing a list with the outcomes of a results file.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/rundriver.h"
#include "engine/enginerig.h"
#include "limits/horizonfile.h"
#include "points/pointline.h"
#include "ui/skychart.h"
#include "settings/keys.h"
#include "ui/frmlimits.h"
#include "ui/skyview.h"
#include "support/processwait.h"

using sl::ui::PointState;
using sl::ui::SkyPosition;
Q_DECLARE_METATYPE(PointState)
Q_DECLARE_METATYPE(sl::PositionOutcome)

namespace {

const QColor kSky(14, 32, 56);

// Records every event the engine sends, one text each.
class Recorder : public sl::RunObserver {
public:
    QStringList events;
    void runStarted(int passes) override { events << QStringLiteral("run %1").arg(passes); }
    void passStarted(int pass) override { events << QStringLiteral("pass %1").arg(pass); }
    void positionStarted(int row) override { events << QStringLiteral("start %1").arg(row); }
    void positionOutcome(int row, sl::PositionOutcome o) override
    {
        events << QStringLiteral("outcome %1 %2").arg(row).arg(static_cast<int>(o));
    }
    void mountPosition(double az, double alt) override { events << QStringLiteral("mount %1 %2").arg(az).arg(alt); }
    void runEnded() override { events << QStringLiteral("end"); }
};

QString outcomeText(int row, sl::PositionOutcome o) { return QStringLiteral("outcome %1 %2").arg(row).arg(static_cast<int>(o)); }

bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor pixel(const QImage& img, QPointF at) { return img.pixelColor(at.toPoint()); }

// A limit table: the line flat at `alt`, azimuths low to high allowed, active.
sl::LimitTable flatLimits(int alt, double low = 0, double high = 359, int clearance = 0)
{
    sl::LimitTable t;
    sl::applyHorizon(t.limitPoints, {{0, alt}});
    t.azLowLimit = low;
    t.azHighLimit = high;
    t.meridianClearance = clearance;
    t.limitsActive = true;
    t.limitsLoaded = true;
    return t;
}

} // namespace

class TestSkyView : public QObject {
    Q_OBJECT

    std::unique_ptr<sl::test::FakeRunView> view;
    std::unique_ptr<sl::MemorySettingsStore> store;
    std::unique_ptr<sl::EnvHolder> holder;
    std::unique_ptr<sl::PointList> points;
    sl::LimitTable limits;

    void setList(const std::vector<std::pair<double, double>>& azAlt)
    {
        for (int r = 0; r < static_cast<int>(azAlt.size()); ++r) {
            points->line(r) = sl::makePointLine(r, azAlt[r].first, azAlt[r].second);
            points->done(r) = false;
        }
    }

private slots:
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view = std::make_unique<sl::test::FakeRunView>();
        store = std::make_unique<sl::MemorySettingsStore>();
        holder = std::make_unique<sl::EnvHolder>(*view, *store);
        points = std::make_unique<sl::PointList>();
        limits = flatLimits(20);
    }
    void cleanup()
    {
        holder.reset();
        points.reset();
    }

    void projection_data()
    {
        QTest::addColumn<double>("az");
        QTest::addColumn<double>("alt");
        QTest::addColumn<QPointF>("unit");  // offset from the centre in radii, y down
        QTest::newRow("zenith") << 123.0 << 90.0 << QPointF(0, 0);
        QTest::newRow("north horizon") << 0.0 << 0.0 << QPointF(0, -1);
        QTest::newRow("east horizon is left") << 90.0 << 0.0 << QPointF(-1, 0);
        QTest::newRow("south horizon") << 180.0 << 0.0 << QPointF(0, 1);
        QTest::newRow("west horizon is right") << 270.0 << 0.0 << QPointF(1, 0);
        QTest::newRow("east at 45") << 90.0 << 45.0 << QPointF(-0.5, 0);
        QTest::newRow("below the horizon") << 270.0 << -9.0 << QPointF(1.1, 0);
    }
    void projection()
    {
        QFETCH(double, az);
        QFETCH(double, alt);
        QFETCH(QPointF, unit);
        const sl::ui::ChartLayout l = sl::ui::chartLayout(QSizeF(sl::ui::pictureSize(700)));
        const QPointF got = (l.project(az, alt) - l.centre) / l.radius;
        QVERIFY2(std::abs(got.x() - unit.x()) < 1e-9 && std::abs(got.y() - unit.y()) < 1e-9,
                 qPrintable(QStringLiteral("%1, %2").arg(got.x()).arg(got.y())));
    }

    // Each state paints its own colour where the position lies; the pixel half-way between a
    // dot and the next ring is bare sky.
    void stateColours()
    {
        sl::ui::SkyChartModel m;
        m.limits = sl::ui::SkyLimits::from(flatLimits(0));
        for (int s = 0; s < sl::ui::kPointStateCount; ++s)
            m.positions.push_back({s, s, 30.0 + 50 * s, 52, static_cast<PointState>(s)});
        const QImage img = sl::ui::renderSkyChart(m, sl::ui::pictureSize(700));
        const sl::ui::ChartLayout l = sl::ui::chartLayout(QSizeF(img.size()));
        for (const SkyPosition& p : m.positions)
            QVERIFY2(near(pixel(img, l.project(p.az, p.alt)), sl::ui::stateColour(p.state)),
                     qPrintable(sl::ui::stateName(p.state)));
        QVERIFY(near(pixel(img, l.project(5, 38)), kSky));

        // The six colours are told apart.
        for (int a = 0; a < sl::ui::kPointStateCount; ++a)
            for (int b = a + 1; b < sl::ui::kPointStateCount; ++b)
                QVERIFY(!near(sl::ui::stateColour(PointState(a)), sl::ui::stateColour(PointState(b)), 30));
    }

    // Below the limit line, outside the azimuth range and in the meridian strip the sky is
    // shaded; elsewhere it is bare.
    void shading_data()
    {
        QTest::addColumn<double>("az");
        QTest::addColumn<double>("alt");
        QTest::addColumn<bool>("bare");
        QTest::newRow("above the line") << 50.0 << 38.0 << true;
        QTest::newRow("below the line") << 50.0 << 12.0 << false;
        QTest::newRow("west of the high limit") << 310.0 << 52.0 << false;
        QTest::newRow("east of the low limit") << 25.0 << 52.0 << false;
        QTest::newRow("meridian strip south") << 180.0 << 52.0 << false;
        QTest::newRow("meridian cap at the zenith") << 100.0 << 88.0 << false;
        QTest::newRow("west, inside the range") << 250.0 << 52.0 << true;
    }
    void shading()
    {
        QFETCH(double, az);
        QFETCH(double, alt);
        QFETCH(bool, bare);
        sl::ui::SkyChartModel m;
        m.limits = sl::ui::SkyLimits::from(flatLimits(25, 30, 300, 5));
        const QImage img = sl::ui::renderSkyChart(m, sl::ui::pictureSize(700));
        const sl::ui::ChartLayout l = sl::ui::chartLayout(QSizeF(img.size()));
        QCOMPARE(near(pixel(img, l.project(az, alt)), kSky), bare);
    }

    // The chart's bounds check is the run's: the same rounding, the row 360 with no altitude.
    void inBounds_data()
    {
        QTest::addColumn<double>("az");
        QTest::addColumn<double>("alt");
        QTest::addColumn<bool>("in");
        QTest::newRow("on the line") << 100.0 << 25.0 << true;
        QTest::newRow("rounds up to the line") << 100.0 << 24.6 << true;
        QTest::newRow("rounds below") << 100.0 << 24.4 << false;
        QTest::newRow("rounds to the low limit") << 9.6 << 50.0 << true;
        QTest::newRow("a degree further") << 8.6 << 50.0 << false;
        QTest::newRow("rounds to the high limit") << 350.4 << 50.0 << true;
        QTest::newRow("beyond the high limit") << 351.0 << 50.0 << false;
        QTest::newRow("no row") << -1.0 << 50.0 << false;
    }
    void inBounds()
    {
        QFETCH(double, az);
        QFETCH(double, alt);
        QFETCH(bool, in);
        const sl::ui::SkyLimits lim = sl::ui::SkyLimits::from(flatLimits(25, 10, 350));
        QCOMPARE(lim.inBounds(az, alt), in);
        sl::ui::SkyLimits off = lim;
        off.active = false;
        QVERIFY(off.inBounds(az, alt));
    }

    void timeLeft_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<double>("left");  // -1: no estimate
        QTest::newRow("nothing tried yet") << 30.0 << 0 << 10 << -1.0;
        QTest::newRow("a minute each") << 600.0 << 10 << 5 << 300.0;
        QTest::newRow("uneven") << 100.0 << 3 << 2 << 200.0 / 3;
        QTest::newRow("nothing ahead") << 600.0 << 10 << 0 << 0.0;
        QTest::newRow("nothing ahead, nothing tried") << 0.0 << 0 << 0 << 0.0;
    }
    void timeLeft()
    {
        QFETCH(double, elapsed);
        QFETCH(int, done);
        QFETCH(int, ahead);
        QFETCH(double, left);
        const std::optional<double> got = sl::ui::estimateTimeLeft(elapsed, done, ahead);
        if (left < 0)
            QVERIFY(!got);
        else
            QCOMPARE(got.value_or(-1), left);
        QCOMPARE(sl::ui::durationText(3725.4), QStringLiteral("1:02:05"));
        QCOMPARE(sl::ui::durationText(-3), QStringLiteral("0:00:00"));
    }

    // The window follows a run told by synthetic events: states, the worked-on position, the
    // mount, the progress line with its time left, the failed positions pending again in the
    // next pass, the end.
    void followsRun()
    {
        setList({{100, 50}, {120, 10}, {140, 50}, {160, 50}, {200, 60}});
        auto w = std::make_unique<sl::ui::SkyView>(*points, limits, holder->env());
        sl::RunState& st = holder->env().st;
        QVERIFY(sl::isAttached(st, w.get()));
        QCOMPARE(w->model().positions.size(), size_t(5));
        QCOMPARE(w->progressText(), QStringLiteral("5 positions in the list, 0 of 4 reachable positions mapped"));

        sl::RunObserver& o = *w;
        o.runStarted(2);
        o.passStarted(1);
        o.positionStarted(0);
        QCOMPARE(w->model().currentRow, std::optional<int>(0));
        o.mountPosition(101.5, 48.25);
        QCOMPARE(w->model().mount, std::optional<QPointF>(QPointF(101.5, 48.25)));
        QVERIFY(w->progressText().endsWith(QStringLiteral("time left not known yet")));
        view->clock = view->clock.addSecs(60);
        o.positionOutcome(0, sl::PositionOutcome::mapped);
        o.positionOutcome(1, sl::PositionOutcome::skippedOutOfBounds);
        view->clock = view->clock.addSecs(60);
        o.positionOutcome(2, sl::PositionOutcome::failed);
        view->clock = view->clock.addSecs(60);
        o.positionOutcome(3, sl::PositionOutcome::northAngleRetry);
        o.positionStarted(4);

        const auto states = [&] {
            QList<PointState> s;
            for (const SkyPosition& p : w->model().positions)
                s << p.state;
            return s;
        };
        QCOMPARE(states(), (QList<PointState>{PointState::Mapped, PointState::Skipped, PointState::Failed,
                                              PointState::NorthAngleRetry, PointState::Pending}));
        // Three attempts in three minutes; ahead: row 4 in this pass, rows 2 and 3 in the next.
        QCOMPARE(w->attemptsAhead(), 3);
        QCOMPARE(w->progressText(), QStringLiteral("Pass 1 of 2, 1 of 4 reachable positions mapped, 2 attempts failed, "
                                                   "elapsed 0:03:00, about 0:03:00 left"));
        QCOMPARE(w->findChild<QLabel*>(QStringLiteral("lblProgress"))->text(), w->progressText());
        // The dome's slit, and an unsafe period in the chart and the progress line until safe.
        o.domePosition(250.5, 251);
        QCOMPARE(w->model().slitAz, std::optional<double>(250.5));
        o.safetyChanged(false, QStringLiteral("WEATHER_RAIN_HOUR"));
        QCOMPARE(w->model().unsafe, QStringLiteral("WEATHER_RAIN_HOUR"));
        QVERIFY(w->progressText().endsWith(QStringLiteral("; waiting: WEATHER_RAIN_HOUR since ")
                                           + view->clock.toString(QStringLiteral("HH:mm:ss"))));
        QVERIFY(w->picture(300).pixel(150, 150) != sl::ui::renderSkyChart(sl::ui::SkyChartModel{}, sl::ui::pictureSize(300)).pixel(150, 150));
        o.safetyChanged(true, QString());
        QVERIFY(w->model().unsafe.isEmpty());
        QVERIFY(!w->progressText().contains(QStringLiteral("waiting")));
        // Pause asked for during a position, then reached between two.
        st.pauseFlag = true;
        w->refresh();
        QVERIFY(w->progressText().endsWith(QStringLiteral("; pausing after this position")));

        o.positionOutcome(4, sl::PositionOutcome::refused);
        w->refresh();
        QVERIFY(w->progressText().endsWith(QStringLiteral("; paused")));
        st.pauseFlag = false;
        o.passStarted(2);
        QCOMPARE(states(), (QList<PointState>{PointState::Mapped, PointState::Skipped, PointState::Pending,
                                              PointState::NorthAngleRetry, PointState::Refused}));
        QCOMPARE(w->attemptsAhead(), 2);
        o.positionStarted(2);
        o.positionOutcome(2, sl::PositionOutcome::mapped);
        view->clock = view->clock.addSecs(120);
        o.runEnded();
        QVERIFY(!w->model().currentRow);
        QVERIFY(!w->running());
        QCOMPARE(w->progressText(),
                 QStringLiteral("Run ended after pass 2: 2 of 4 reachable positions mapped, 2 attempts failed, "
                                "1 not mapped, took 0:05:00"));

        // A failed row from the last pass stays failed after the run; a new list replaces all.
        w.reset();
        QVERIFY(st.observers.empty());
    }

    // The time left comes from the positions' own durations: a pause between two positions and
    // the time a position waits out rain do not slow the estimate; Stop is said as such.
    void timeLeftSkipsWaits()
    {
        setList({{100, 50}, {120, 50}, {140, 50}, {160, 50}, {200, 60}});
        sl::ui::SkyView w(*points, limits, holder->env());
        sl::RunObserver& o = w;
        o.runStarted(1);
        o.passStarted(1);
        const auto position = [&](int row, int seconds, int rainSeconds) {
            o.positionStarted(row);
            view->clock = view->clock.addSecs(seconds / 2);
            if (rainSeconds > 0) {
                o.safetyChanged(false, QStringLiteral("rain"));
                view->clock = view->clock.addSecs(rainSeconds);
                QVERIFY(w.progressText().contains(QStringLiteral("; waiting: rain since ")));
                o.safetyChanged(true, QString());
            }
            view->clock = view->clock.addSecs(seconds - seconds / 2);
            o.positionOutcome(row, sl::PositionOutcome::mapped);
        };
        position(0, 8, 0);
        view->clock = view->clock.addSecs(45);  // paused between two positions
        position(1, 8, 30);
        position(2, 8, 0);
        QCOMPARE(w.secondsPerPosition(), std::optional<double>(8.0));
        QVERIFY2(w.progressText().endsWith(QStringLiteral("elapsed 0:01:39, about 0:00:16 left")), qPrintable(w.progressText()));
        // Rain that has not ended yet when the position ends counts as waiting as well.
        o.positionStarted(3);
        o.safetyChanged(false, QStringLiteral("rain"));
        view->clock = view->clock.addSecs(100);
        o.positionOutcome(3, sl::PositionOutcome::failed);
        QCOMPARE(w.secondsPerPosition(), std::optional<double>(6.0));
        o.safetyChanged(true, QString());
        holder->env().st.cancelFlag = true;
        o.runEnded();
        QVERIFY2(w.progressText().startsWith(QStringLiteral("Run stopped in pass 1: 3 of 5 reachable positions mapped, "
                                                            "1 attempt failed, 2 not mapped")),
                 qPrintable(w.progressText()));
    }

    // Outside a run the view reads the done flags: done rows are mapped or, failing the bounds
    // check, skipped. Stale lines that a generated list leaves behind its last row are not shown.
    void readsDoneFlags()
    {
        setList({{100, 50}, {120, 10}, {140, 50}, {160, 50}});
        points->done(0) = true;
        points->done(1) = true;
        points->done(3) = true;  // the leftover of an older, longer list
        points->line(4) = sl::makePointLine(4, 30, 30);
        sl::ui::SkyView w(*points, limits, holder->env());
        QCOMPARE(w.model().positions.size(), size_t(3));
        QCOMPARE(w.model().positions[0].state, PointState::Mapped);
        QCOMPARE(w.model().positions[1].state, PointState::Skipped);
        QCOMPARE(w.model().positions[2].state, PointState::Pending);
    }

    // The engine tells the observer what happens, in order, with each position's outcome as the
    // run decides it: mapped (or north angle off), skipped below the line, failed on a line that
    // holds no coordinates and tried again in the second pass.
    void engineEvents_data()
    {
        QTest::addColumn<int>("naActive");
        QTest::addColumn<sl::PositionOutcome>("first");
        QTest::newRow("mapped") << 0 << sl::PositionOutcome::mapped;
        QTest::newRow("north angle off") << 1 << sl::PositionOutcome::northAngleRetry;
    }
    void engineEvents()
    {
        QFETCH(int, naActive);
        QFETCH(sl::PositionOutcome, first);
        sl::test::EngineRig rig;
        sl::PointList list;
        list.line(0) = sl::makePointLine(0, 100, 50);
        list.line(1) = sl::makePointLine(1, 120, 10);
        list.line(2) = QStringLiteral("Map #  2      no coordinates here");
        for (int r = 0; r < 3; ++r)
            list.done(r) = false;
        sl::LimitTable table = flatLimits(20);
        rig.env.live.passes = QStringLiteral("2");
        rig.env.live.binMode = QStringLiteral("1x1");
        rig.st.northAngleActive = naActive;
        rig.st.northAngle = 180;
        Recorder rec;
        sl::attachObserver(rig.st, &rec);
        sl::Engine e{rig.env, list, table, rig.fake};
        QCOMPARE(sl::runMapping(e), sl::RunEnd::Finished);

        QStringList expected{QStringLiteral("run 2"), QStringLiteral("pass 1"), QStringLiteral("start 0"),
                             QStringLiteral("mount 180 45"), outcomeText(0, first), QStringLiteral("start 1"),
                             outcomeText(1, sl::PositionOutcome::skippedOutOfBounds), QStringLiteral("start 2"),
                             outcomeText(2, sl::PositionOutcome::failed), QStringLiteral("pass 2")};
        if (first == sl::PositionOutcome::northAngleRetry)
            expected << QStringLiteral("start 0") << QStringLiteral("mount 180 45") << outcomeText(0, first);
        expected << QStringLiteral("start 2") << outcomeText(2, sl::PositionOutcome::failed) << QStringLiteral("end");
        QCOMPARE(rec.events, expected);
    }

    // A Stop during a position's mapping gives that position no outcome; the run still ends.
    void engineCancelled()
    {
        sl::test::EngineRig rig;
        sl::PointList list;
        list.line(0) = sl::makePointLine(0, 100, 50);
        list.done(0) = false;
        sl::LimitTable table = flatLimits(20);
        rig.env.live.binMode = QStringLiteral("1x1");
        Recorder rec;
        sl::attachObserver(rig.st, &rec);
        rig.view.everyYield = [&] {
            if (rig.fake.count(QStringLiteral("Camera.takeImage()")) > 0)
                rig.st.cancelFlag = true;
        };
        sl::Engine e{rig.env, list, table, rig.fake};
        sl::runMapping(e);
        QVERIFY(!rec.events.isEmpty());
        QCOMPARE(rec.events.last(), QStringLiteral("end"));
        QVERIFY(rec.events.filter(QStringLiteral("outcome")).isEmpty());
    }

    void savePicture()
    {
        setList({{100, 50}});
        sl::ui::SkyView w(*points, limits, holder->env());
        QStringList messages;
        w.setMessageHook([&](const QString& t) { messages << t; });
        QTemporaryDir dir;
        QString answer = dir.filePath(QStringLiteral("sky.png"));
        w.setSaveDialog([&](const QString&) { return answer; });
        w.findChild<QPushButton*>(QStringLiteral("cmdSavePicture"))->click();
        QImage saved(answer, "PNG");
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.height(), 800);

        answer.clear();  // cancelled: nothing happens
        w.savePicture();
        QVERIFY(messages.isEmpty());
        answer = dir.filePath(QStringLiteral("missing/sky.png"));
        w.savePicture();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].contains(answer));
    }

    // starloom sky: the list with the outcomes of a results file (mapped when a record says True,
    // failed when it says False, skipped when out of bounds and never tried).
    void skyCommand()
    {
        const QString program = qEnvironmentVariable("STARLOOM_BINARY");
        QVERIFY(QFileInfo::exists(program));
        QTemporaryDir dir;
        QFile pts(dir.filePath(QStringLiteral("list.dat")));
        QVERIFY(pts.open(QIODevice::WriteOnly));
        const std::vector<std::pair<double, double>> azAlt{{100, 50}, {140, 50}, {200, 3}, {250, 40}};
        for (int r = 0; r < 4; ++r)
            pts.write((sl::makePointLine(r, azAlt[r].first, azAlt[r].second) + QStringLiteral("\r\n")).toLatin1());
        pts.close();
        QFile csv(dir.filePath(QStringLiteral("starloom2.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("0, 50.0000000, 100.0000000 ,37,57,0.5,5.5,30.2,True\r\n"
                  "1, 50.0000000, 140.0000000 ,38,57,0.5,5.5,30.2,False\r\n"
                  "3, 10.0000000, 10.0000000 ,39,57,0.5,5.5,30.2,True\r\n"
                  ",,,40,57,0.5,5.5,30.2,True\r\n");
        csv.close();
        const QString out = dir.filePath(QStringLiteral("sky.png"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
#ifdef _WIN32
        env.insert(QStringLiteral("STARLOOM_SETTINGS"), dir.filePath(QStringLiteral("config")));  // not the registry
#endif
        p.setProcessEnvironment(env);
        // The stored limits: a flat line at 10 degrees.
        QFile hz(dir.filePath(QStringLiteral("hz.txt")));
        QVERIFY(hz.open(QIODevice::WriteOnly));
        hz.write("0 10\n");
        hz.close();
        p.start(program, {QStringLiteral("horizon"), QStringLiteral("import"), hz.fileName()});
        QVERIFY(sl::test::ended(p, 30000));
        QCOMPARE(p.exitCode(), 0);
        p.start(program, {QStringLiteral("sky"), pts.fileName(), QStringLiteral("--csv"), csv.fileName(),
                          QStringLiteral("--output"), out, QStringLiteral("--size"), QStringLiteral("500")});
        QVERIFY(sl::test::ended(p, 30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(err.contains(QStringLiteral("1 records of the results file name a listed point number at another "
                                             "place")),
                 qPrintable(err));

        const QImage img(out, "PNG");
        QCOMPARE(img.size(), sl::ui::pictureSize(500));
        const sl::ui::ChartLayout l = sl::ui::chartLayout(QSizeF(img.size()));
        QVERIFY(near(pixel(img, l.project(100, 50)), sl::ui::stateColour(PointState::Mapped)));
        QVERIFY(near(pixel(img, l.project(140, 50)), sl::ui::stateColour(PointState::Failed)));
        QVERIFY(near(pixel(img, l.project(200, 3)), sl::ui::stateColour(PointState::Skipped)));
        QVERIFY(near(pixel(img, l.project(250, 40)), sl::ui::stateColour(PointState::Pending)));

        QProcess bad;
        bad.setProcessEnvironment(env);
        bad.start(program, {QStringLiteral("sky"), pts.fileName()});
        QVERIFY(sl::test::ended(bad, 30000));
        QCOMPARE(bad.exitCode(), 64);
    }

    // The limits editor's Import... puts the file's points on the chart as labels (stored only by
    // Done); a bad line is refused by its number and leaves the line as it was; Export... writes
    // the interpolated line of what the editor shows.
    void limitsEditorHorizonFiles()
    {
        sl::LimitTable table;
        sl::ui::LimitsWindow w(holder->env(), table);
        QStringList messages;
        w.setMessageHook([&](const QString& t) { messages << t; });
        QTemporaryDir dir;
        QString answer;
        QStringList titles;
        w.setFileDialog([&](const QString& title, bool) {
            titles << title;
            return answer;
        });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto click = [&](const char* name) { w.findChild<QPushButton*>(QString::fromLatin1(name))->click(); };
        const auto write = [&](const char* text) {
            answer = dir.filePath(QStringLiteral("in.txt"));
            QFile f(answer);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };

        write("# trees\n90 30\n180, 20\n");
        click("cmdImport");
        QVERIFY(messages.isEmpty());
        QCOMPARE(w.pointLabelCount(), 3);
        QVERIFY(w.pointLabel(2) && w.pointLabel(3) && !w.pointLabel(4));
        QCOMPARE(w.pointLabel(2)->text(), QStringLiteral("2"));
        QCOMPARE(sl::ui::LimitsWindow::twipsOf(w.pointLabel(2)).topLeft(), QPointF(300 + 30 * 90, 4800 - 50 * 30));
        QCOMPARE(table.limitPoints[180], (sl::LimitRow{3, 20, 180}));
        QCOMPARE(table.limitPoints[0].altValue(), 27);  // 180 of the 270 degrees from 180 (20) round north to 90 (30)
        QCOMPARE(store->contains(sl::keys::kApp, QStringLiteral("limits"), QStringLiteral("alt-90")), false);

        write("10 10\n\n20 95\n");
        click("cmdImport");
        QCOMPARE(messages, QStringList{QStringLiteral("Line 3: altitude 95 is outside 0 to 90 degrees.")});
        QCOMPARE(w.pointLabelCount(), 3);
        QCOMPARE(table.limitPoints[90], (sl::LimitRow{2, 30, 90}));

        answer = dir.filePath(QStringLiteral("out.txt"));
        click("cmdExport");
        QFile out(answer);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), sl::horizonText(table.limitPoints));
        QCOMPARE(titles, (QStringList{QStringLiteral("Import horizon file"), QStringLiteral("Import horizon file"),
                                      QStringLiteral("Export horizon file")}));

        answer.clear();  // cancelled dialogs change nothing
        click("cmdImport");
        click("cmdExport");
        QCOMPARE(messages.size(), 1);

        click("Command1");  // Done stores the imported line
        QCOMPARE(sl::keys::read(*store, sl::keys::limitIndex(90)), QStringLiteral("2"));
        QCOMPARE(sl::keys::read(*store, sl::keys::limitAlt(180)), QStringLiteral("20"));
    }

    // The pictures of the README, written when STARLOOM_SCREENSHOTS names a folder: the window during
    // a run (second pass under way, the mount slewing) and after it.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("STARLOOM_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("STARLOOM_SCREENSHOTS is not set");
        std::vector<std::pair<double, double>> grid;
        for (double alt = 20; alt <= 80; alt += 10) {
            const double step = 24 / std::cos(alt * 3.14159265 / 180);
            for (double az = 8; az < 352; az += step)
                if (std::abs(az - 180) > 6)
                    grid.push_back({az, alt});
        }
        setList(grid);
        holder->env().st.pointsFile = QStringLiteral("/home/observer/tonight.dat");
        limits = flatLimits(0, 15, 345, 5);
        sl::applyHorizon(limits.limitPoints, {{0, 12}, {40, 14}, {60, 33}, {75, 38}, {95, 30}, {110, 16},
                                              {150, 10}, {200, 8}, {240, 18}, {260, 26}, {285, 21}, {320, 12}});
        sl::ui::SkyView w(*points, limits, holder->env());
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const sl::ui::SkyLimits lim = sl::ui::SkyLimits::from(limits);
        sl::RunObserver& o = w;
        const int n = static_cast<int>(grid.size());
        const auto outcome = [&](int r, int pass) {
            if (!lim.inBounds(grid[r].first, grid[r].second))
                return sl::PositionOutcome::skippedOutOfBounds;
            if (pass == 1 && r % 7 == 3)
                return sl::PositionOutcome::failed;
            if (pass == 1 && r % 11 == 5)
                return sl::PositionOutcome::northAngleRetry;
            if (pass == 1 && r == 20)
                return sl::PositionOutcome::refused;
            if (pass == 2 && r == 24)
                return sl::PositionOutcome::failed;
            return sl::PositionOutcome::mapped;
        };
        std::vector<bool> done(static_cast<size_t>(n), false);
        o.runStarted(3);
        // Works through the rows of a pass from `from`; at stopAt the mount is still on its way.
        const auto runPass = [&](int pass, int from, int stopAt) {
            if (from == 0)
                o.passStarted(pass);
            for (int r = from; r < n; ++r) {
                if (done[static_cast<size_t>(r)])
                    continue;
                o.positionStarted(r);
                if (r == stopAt) {
                    o.mountPosition(grid[r].first - 9, grid[r].second - 4);
                    return;
                }
                const sl::PositionOutcome oc = outcome(r, pass);
                if (oc != sl::PositionOutcome::skippedOutOfBounds)
                    view->clock = view->clock.addSecs(47);
                o.mountPosition(grid[r].first, grid[r].second);
                o.positionOutcome(r, oc);
                done[static_cast<size_t>(r)] = oc == sl::PositionOutcome::mapped || oc == sl::PositionOutcome::refused
                                               || oc == sl::PositionOutcome::skippedOutOfBounds;
            }
        };
        int stopAt = n * 6 / 10;
        while (!lim.inBounds(grid[stopAt].first, grid[stopAt].second))
            ++stopAt;
        runPass(1, 0, stopAt);
        QCoreApplication::processEvents();
        QDir().mkpath(folder);
        QVERIFY(w.grab().save(folder + QStringLiteral("/sky-run.png"), "PNG"));
        runPass(1, stopAt, -1);
        runPass(2, 0, -1);
        runPass(3, 0, -1);
        o.runEnded();
        QCoreApplication::processEvents();
        QVERIFY(w.grab().save(folder + QStringLiteral("/sky-after.png"), "PNG"));
    }
};

QTEST_MAIN(TestSkyView)
#include "test_skyview.moc"
