// A night on the INDI bench with a known pointing error: the bench's camera sees the sky where a
// mount with the terms IH, ID, CH, NP, MA and ME really points (its gsc stand-in reads the mount's
// place and pier side at every image), starloom run maps a dozen positions spread over the sky on
// EQMod in simulation (else the telescope simulator), and starloom model fits the night back to
// the injected terms within three standard errors. The records carry the mount's own pier side
// (both sides occur: EQMod flips at the meridian) and its kind.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "benchclient.h"
#include "model/modelfile.h"
#include "support/processwait.h"

namespace {

// The injected terms, arcseconds: a few arcminutes, as a roughly set up mount has them.
struct Term {
    const char* name;
    double value;
};
constexpr Term kTerms[] = {{"IH", 140}, {"ID", -90}, {"CH", 70}, {"NP", -50}, {"MA", 110}, {"ME", -80}};

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Twelve positions round the sky: azimuths 40 to 320 degrees (the pole's neighbourhood left out),
// altitudes 38 and 62 in turn, so that the hour angles, the declinations and both sides of the
// pier are spread.
QByteArray twelvePositions()
{
    QByteArray out;
    for (int i = 0; i < 12; ++i) {
        const double az = 40.0 + i * (280.0 / 11.0), alt = i % 2 ? 62.0 : 38.0;
        out += QStringLiteral("Map #  %1%2      %3\r\n").arg(i, -15).arg(az, 11, 'f', 7).arg(alt, 11, 'f', 7).toLatin1();
    }
    return out;
}

} // namespace

class TestIndiModel : public QObject {
    Q_OBJECT
private slots:
    void injectedTermsFittedBack();
};

void TestIndiModel::injectedTermsFittedBack()
{
    // A bench of its own, with the mounts that keep a model (the shared bench has the telescope
    // simulator alone, as the other tests expect).
    if (benchsupport::benchScript().isEmpty())
        QSKIP("no INDI bench (indiserver and the simulators from indi-bin are needed)");
    benchsupport::PrivateBench b(0, true);
    QVERIFY(b.ok());
    const QString bench = b.dir();
    QString host;
    quint16 port = 0;
    QVERIFY(benchsupport::readServer(bench, host, port));
    // EQMod when the bench has it (Debian's indi-eqmod); else the telescope simulator. A focal
    // length of 400 mm (3.98"/px): a field of 1.7 x 1.1 degrees holds enough Tycho-2 stars to
    // solve anywhere on the sky.
    const bool eqmod = !QStandardPaths::findExecutable(QStringLiteral("indi_eqmod_telescope")).isEmpty();
    const QString mount = eqmod ? QStringLiteral("EQMod Mount") : QStringLiteral("Telescope Simulator");
    qInfo("mount: %s", qPrintable(mount));
    QVERIFY(b.lookAt(mount, 400));
    QByteArray model = "MOUNT " + mount.toUtf8() + '\n';
    for (const Term& t : kTerms)
        model += QByteArray(t.name) + ' ' + QByteArray::number(t.value) + '\n';
    QVERIFY(writeFile(QDir(bench).filePath(QStringLiteral("model")), model));

    QTemporaryDir home;
    const QString images = home.filePath(QStringLiteral("images"));
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    // Refraction off: the bench's mounts report places of date without it, and the fit below is
    // told so.
    QVERIFY(writeFile(home.filePath(QStringLiteral("config/Velmont Starloom II.ini")),
                      "[Resume]\nCancelTime=0959\nmyExposure=1\nmyScale=3.98\nmyBin=1x1\nmySettleTime=0\n\n"
                      "[INDI]\nMount=" + mount.toUtf8() + "\nFilterWheel=Filter Simulator\nCpuLimit=20\nRefraction=0\n"
                      "ImageFolder=" + images.toUtf8() + "\n"));
    QVERIFY(writeFile(home.filePath(QStringLiteral("points.txt")), twelvePositions()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));

    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("STARLOOM_BINARY"),
            {QStringLiteral("run"), home.filePath(QStringLiteral("points.txt")), QStringLiteral("--backend"),
             QStringLiteral("indi"), QStringLiteral("--indi"), host + u':' + QString::number(port)});
    const bool finished = sl::test::ended(p, 420000);
    const QByteArray out = p.readAllStandardOutput();
    // A field the camera cannot solve (few Tycho-2 stars where the sky stands at that hour) leaves
    // its position pending (exit 4); the night must still map ten of its twelve.
    QVERIFY2(finished && (p.exitCode() == 0 || p.exitCode() == 4) && out.count(" OK - mapped point #") >= 10,
             (p.readAllStandardError() + "\n--- the run's output, its end:\n" + out.right(3000)).constData());
    const int mapped = int(out.count(" OK - mapped point #"));
    qInfo("the night: %d positions mapped in %.0f s", mapped, clock.elapsed() / 1000.0);
    if (eqmod) {
        // The night lands in EQMod's own model: said at the start; at the end, a point for every
        // mapped position, written to the driver's file.
        QVERIFY2(out.contains("The mount 'EQMod Mount' keeps a pointing model (EQMod alignment"), out.left(3000).constData());
        const QRegularExpressionMatch end =
            QRegularExpression(QStringLiteral(R"(The mount's model: (\d+) points? \(EQMod alignment\), saved to )"))
                .match(QString::fromUtf8(out));
        QVERIFY2(end.hasMatch(), out.right(3000).constData());
        QVERIFY2(end.captured(1).toInt() >= mapped, qPrintable(end.captured(0)));
    }

    QDirIterator found(home.path(), {QString::fromLatin1(sl::model::kModelFile)}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(found.hasNext());
    const QString results = found.next();
    const auto records = sl::model::readModelFile(results).records;
    // A position whose image did not solve leaves no record; ten of twelve still fit six terms.
    QVERIFY2(records.size() >= 10, qPrintable(QString::fromUtf8(out.right(3000))));
    QSet<QString> sides;
    for (const auto& r : records) {
        QCOMPARE(r.mount, QStringLiteral("equatorial"));
        QVERIFY2(!r.pierSide.isEmpty(), qPrintable(r.imgNumber));
        sides << r.pierSide;
    }
    qInfo("pier sides: %s", qPrintable(QStringList(sides.values()).join(u' ')));
    if (eqmod)
        QCOMPARE(sides.size(), 2);
    // The CCD simulator writes a PIERSIDE card, but the side of the first mount it looked at (the
    // telescope simulator's, measured: "West" on every image once EQMod stood east of the pier):
    // where the card and the mount differ, the log says the record took the mount's side, and
    // the fit below, whose injected errors followed the mount's side, shows that it is right.
    QDirIterator logs(home.path(), {QStringLiteral("starloom2.log")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(logs.hasNext());
    QFile log(logs.next());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    qInfo("%d images whose PIERSIDE card differs from the mount", int(logText.count("PIERSIDE card")));
    QCOMPARE(logText.count("PIERSIDE card"), logText.count("the pointing-model record takes the mount's"));

    QProcess fit;
    fit.setProcessEnvironment(env);
    fit.start(qEnvironmentVariable("STARLOOM_BINARY"), {QStringLiteral("model"), results, QStringLiteral("--json"),
                                                        QStringLiteral("--mount"), QStringLiteral("equatorial"),
                                                        QStringLiteral("--no-refraction")});
    QVERIFY(sl::test::ended(fit, 60000));
    const QByteArray report = fit.readAllStandardOutput();
    const QJsonObject o = QJsonDocument::fromJson(report).object();
    QVERIFY2(o.value(QStringLiteral("ok")).toBool(), (report + fit.readAllStandardError()).constData());
    qInfo("%s", report.constData());
    const QJsonObject terms = o.value(QStringLiteral("terms")).toObject();
    for (const Term& t : kTerms) {
        const QJsonObject v = terms.value(QLatin1String(t.name)).toObject();
        QVERIFY2(!v.isEmpty(), t.name);
        const double value = v.value(QStringLiteral("value")).toDouble(), sigma = v.value(QStringLiteral("sigma")).toDouble();
        QVERIFY2(sigma > 0 && std::fabs(value - t.value) <= 3 * sigma,
                 qPrintable(QStringLiteral("%1: fitted %2 +- %3, injected %4").arg(QLatin1String(t.name)).arg(value).arg(sigma).arg(t.value)));
    }
    // A term the night did not have (TF, fitted when the altitudes span enough) comes out as none.
    for (auto it = terms.begin(); it != terms.end(); ++it) {
        if (std::none_of(std::begin(kTerms), std::end(kTerms), [&](const Term& t) { return it.key() == QLatin1String(t.name); })) {
            const QJsonObject v = it.value().toObject();
            QVERIFY2(std::fabs(v.value(QStringLiteral("value")).toDouble()) <= 3 * v.value(QStringLiteral("sigma")).toDouble(),
                     qPrintable(it.key()));
        }
    }
}

QTEST_GUILESS_MAIN(TestIndiModel)
#include "test_indimodel.moc"
