// starloom generate --plan model: a list that stays inside the usable sky, leaves no usable place
// farther than the coverage from a position, can be fitted with every basic term, and is the same
// on a second call; and a sky too small for the list said clearly, with nothing written.
#include <QtTest>
#include <cmath>
#include <numbers>

#include "cli/generate.h"
#include "core/env.h"
#include "core/quietview.h"
#include "limits/limits.h"
#include "limits/usablesky.h"
#include "model/planner.h"
#include "model/pointingfit.h"
#include "points/pointline.h"
#include "settings/keys.h"

using namespace sl;

namespace {

// A horizon line of limit points (row, altitude) between the start and end points at altitude 0.
using Horizon = QList<QPair<int, int>>;

struct Site {
    Horizon horizon;
    int azLow = 0, azHigh = 359;
    QString lowAlt = QStringLiteral("20");
};

void storeSite(SettingsStore& store, const Site& site)
{
    int label = 2;
    for (const auto& [row, alt] : site.horizon) {
        keys::write(store, keys::limitIndex(row), QString::number(label++));
        keys::write(store, keys::limitAlt(row), QString::number(alt));
        keys::write(store, keys::limitAz(row), QString::number(row));
    }
    keys::write(store, keys::azLowLimit, QString::number(site.azLow));
    keys::write(store, keys::azHighLimit, QString::number(site.azHigh));
    keys::write(store, keys::txtLowALT, site.lowAlt);
}

struct Run {
    int status = -1;
    QByteArray out;
    QString err;
};

Run generate(SettingsStore& store, const QStringList& args)
{
    Run r;
    r.status = cli::runGenerate(args, store, r.out, r.err);
    return r;
}

// The positions of a points file.
QList<QPair<double, double>> positions(const QByteArray& file)
{
    QList<QPair<double, double>> p;
    for (const QByteArray& l : file.split('\n')) {
        if (l.trimmed().isEmpty())
            continue;
        QString az, alt;
        getCoordinates(QString::fromLatin1(l.trimmed()), az, alt);
        p.append({az.trimmed().toDouble(), alt.trimmed().toDouble()});
    }
    return p;
}

double degreesBetween(double az1, double alt1, double az2, double alt2)
{
    const double k = std::numbers::pi / 180;
    const double c = std::sin(alt1 * k) * std::sin(alt2 * k) + std::cos(alt1 * k) * std::cos(alt2 * k) * std::cos((az1 - az2) * k);
    return std::acos(std::clamp(c, -1.0, 1.0)) / k;
}

} // namespace

Q_DECLARE_METATYPE(Site)

class TestPlan : public QObject {
    Q_OBJECT
private slots:
    void plannedList_data()
    {
        QTest::addColumn<Site>("site");
        QTest::addColumn<QString>("mount");
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("coverage");
        const Site flat;
        Site wall;  // a wall in the east: nothing below 50 degrees from azimuth 60 to 120
        wall.horizon = {{59, 0}, {60, 50}, {120, 50}, {121, 0}};
        Site narrow;  // the southern sky only
        narrow.azLow = 100;
        narrow.azHigh = 260;
        QTest::newRow("flat, equatorial, 52 N") << flat << "equatorial" << "52" << 20 << 30.0;
        QTest::newRow("flat, equatorial, equator") << flat << "equatorial" << "0" << 30 << 30.0;
        QTest::newRow("flat, equatorial, 30 S") << flat << "equatorial" << "-30" << 50 << 30.0;
        QTest::newRow("flat, altaz") << flat << "altaz" << "" << 20 << 30.0;
        QTest::newRow("wall in the east, equatorial") << wall << "equatorial" << "52" << 30 << 30.0;
        QTest::newRow("wall in the east, altaz") << wall << "altaz" << "-30" << 20 << 30.0;
        QTest::newRow("narrow azimuths, equatorial") << narrow << "equatorial" << "52" << 20 << 30.0;
        QTest::newRow("narrow azimuths, altaz") << narrow << "altaz" << "" << 12 << 30.0;
        QTest::newRow("fine coverage") << flat << "altaz" << "" << 60 << 15.0;
        QTest::newRow("largest list") << flat << "equatorial" << "40" << 500 << 30.0;
    }
    void plannedList()
    {
        QFETCH(Site, site);
        QFETCH(QString, mount);
        QFETCH(QString, latitude);
        QFETCH(int, count);
        QFETCH(double, coverage);
        MemorySettingsStore store;
        storeSite(store, site);
        QStringList args{"--plan", "model", "--count", QString::number(count), "--mount", mount, "--coverage",
                         QString::number(coverage)};
        if (!latitude.isEmpty())
            args << "--latitude" << latitude;
        const Run r = generate(store, args);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(r.err.startsWith(QStringLiteral("Planned %1 positions").arg(count)), qPrintable(r.err));
        const auto list = positions(r.out);
        QCOMPARE(list.size(), count);

        // The table the run will judge the positions by, read back from the same store.
        QuietRunView view;
        EnvHolder holder(view, store);
        LimitTable table;
        loadStoredLimits(holder.env(), table);
        table.limitPoints.interpolate();
        UsableSkyBand band;
        band.altMin = site.lowAlt.toDouble();
        for (const auto& [az, alt] : list)
            QVERIFY2(isUsable(table, band, az, alt), qPrintable(QStringLiteral("az %1 alt %2").arg(az).arg(alt)));
        // The point lines round to seven decimals: allow for it in the coverage.
        for (const UsablePlace& p : usableSky(table, band)) {
            double nearest = 360;
            for (const auto& [az, alt] : list)
                nearest = std::min(nearest, degreesBetween(p.az, p.alt, az, alt));
            QVERIFY2(nearest <= coverage + 1e-4, qPrintable(QStringLiteral("az %1 alt %2 is %3 degrees from the list")
                                                                .arg(p.az)
                                                                .arg(p.alt)
                                                                .arg(nearest)));
        }

        // Fitted with every basic term of the mount, none singular.
        model::PlanInput in;
        in.mount = mount == "altaz" ? model::Mount::AltAz : model::Mount::Equatorial;
        in.latitude = latitude.toDouble();
        std::vector<model::Observation> obs;
        for (const auto& [az, alt] : list)
            obs.push_back(model::observationAt(az, alt, in));
        model::FitOptions fo;
        fo.mount = in.mount;
        const model::FitResult fit = model::fit(obs, in.latitude, fo);
        QVERIFY2(fit.ok, qPrintable(fit.message));
        QCOMPARE(int(fit.terms.size()), in.mount == model::Mount::AltAz ? 6 : 7);
        // The first round (twice as many positions as terms) alone tells every term apart: a run
        // that ends on a known model ends there.
        const auto firstRound = static_cast<std::ptrdiff_t>(std::min<size_t>(obs.size(), 2 * fit.terms.size()));
        const model::FitResult early = model::fit({obs.begin(), obs.begin() + firstRound}, in.latitude, fo);
        QVERIFY2(early.ok, qPrintable(early.message));
        QCOMPARE(early.terms.size(), fit.terms.size());

        const Run again = generate(store, args);
        QCOMPARE(again.out, r.out);
    }

    // The listing: each position's line with its predicted contribution.
    void listing()
    {
        MemorySettingsStore store;
        const Run r = generate(store, {"--plan", "model", "--count", "8", "--mount", "altaz", "--coverage", "60", "--listing"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QList<QByteArray> rows = r.out.split('\n');
        QCOMPARE(rows.size(), 9);
        QVERIFY2(rows[0].startsWith("Map #  0 ") && rows[0].contains(" - contribution "), rows[0].constData());
        QVERIFY(rows[7].endsWith("%\r") || rows[7].endsWith("needed for the fit\r"));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lowAlt");
        QTest::addColumn<QString>("problem");
        QTest::newRow("too few") << QStringList{"--count", "5", "--mount", "altaz"} << "20"
                                 << "the number of positions (--count) must be a whole number from 6 to 500, not '5'";
        QTest::newRow("too many") << QStringList{"--count", "501", "--mount", "altaz"} << "20"
                                  << "the number of positions (--count) must be a whole number from 6 to 500, not '501'";
        QTest::newRow("no latitude") << QStringList{"--count", "20"} << "20"
                                     << "An equatorial mount's terms and pier sides need the site latitude";
        QTest::newRow("coverage too fine for the count")
            << QStringList{"--count", "10", "--mount", "altaz", "--coverage", "10"} << "20"
            << "The usable sky needs at least";
        QTest::newRow("a band too thin for the terms")
            << QStringList{"--count", "20", "--mount", "altaz", "--coverage", "90"} << "83"
            << "The usable sky is too small for the terms IA, IE, CA, NPAE, AN, AW";
        QTest::newRow("no usable sky") << QStringList{"--count", "20", "--mount", "altaz"} << "85"
                                       << "No part of the sky is usable";
        QTest::newRow("grid option") << QStringList{"--count", "20", "--density", "5"} << "20"
                                     << "--density belongs to the grid and cannot be used with --plan model";
        QTest::newRow("unknown mount") << QStringList{"--count", "20", "--mount", "fork"} << "20"
                                       << "the mount (--mount) is equatorial or altaz, not 'fork'";
    }
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, lowAlt);
        QFETCH(QString, problem);
        MemorySettingsStore store;
        keys::write(store, keys::txtLowALT, lowAlt);
        const Run r = generate(store, QStringList{"--plan", "model"} + args);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("starloom generate: " + problem), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // The planned list is what it is for: a smaller predicted error than an even spread of the
    // same size over the same sky, for the same terms (an even spread is already close to the
    // best for an error averaged over the sky: the plan gains about a tenth), and a much smaller
    // worst term's sigma.
    void beatsTheGrid()
    {
        LimitTable table;
        table.azLowLimit = 0;
        table.azHighLimit = 359;
        const std::vector<UsablePlace> sky = usableSky(table, UsableSkyBand{});
        model::PlanInput in;
        in.mount = model::Mount::Equatorial;
        in.latitude = 45;
        in.count = 30;
        for (const UsablePlace& p : sky)
            in.candidates.push_back({p.az, p.alt});
        const model::Plan plan = model::planPositions(in);
        QVERIFY2(plan.ok, qPrintable(plan.message));
        // An even spread of 30 of the usable places.
        std::vector<model::Observation> grid, all;
        for (size_t k = 0; k < sky.size(); ++k) {
            all.push_back(model::observationAt(sky[k].az, sky[k].alt, in));
            if (k % (sky.size() / 30) == 0 && grid.size() < 30)
                grid.push_back(all.back());
        }
        const double gridError = model::predictedError(grid, all, plan.terms, in.latitude);
        QVERIFY2(gridError > 0, "the grid must fit");
        QVERIFY2(plan.predictedError < 0.95 * gridError,
                 qPrintable(QStringLiteral("planned %1, grid %2").arg(plan.predictedError).arg(gridError)));
        // And the worst term's sigma, which decides that every term is known, at most 0.68 of the
        // even spread's (0.61 here; the bench gives 0.62 to 0.70 against the generator's grid).
        const double gridWorst = model::worstSigma(grid, plan.terms, in.latitude);
        std::vector<model::Observation> chosen;
        for (const model::PlannedPosition& p : plan.positions)
            chosen.push_back(model::observationAt(p.az, p.alt, in));
        QVERIFY(std::fabs(plan.worstSigma - model::worstSigma(chosen, plan.terms, in.latitude)) < 1e-9);
        QVERIFY2(plan.worstSigma < 0.68 * gridWorst,
                 qPrintable(QStringLiteral("worst sigma planned %1, grid %2").arg(plan.worstSigma).arg(gridWorst)));
    }
};

QTEST_GUILESS_MAIN(TestPlan)
#include "test_plan.moc"
