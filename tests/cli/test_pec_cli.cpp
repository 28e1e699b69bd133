// starloom pec, run as the user runs it: the text on standard output is the clipboard text of
// the PEC window byte for byte (CR LF on every line), and bad options end with status 1.
#include <QProcess>
#include <QtTest>

#include "pec/pec.h"
#include "support/processwait.h"

class TestPecCommand : public QObject {
    Q_OBJECT

    struct Result {
        int status;
        QByteArray out, err;
    };
    Result run(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("STARLOOM_BINARY"), QStringList{QStringLiteral("pec")} + args);
        if (!sl::test::ended(p, 30000))
            qFatal("starloom pec did not finish");
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

private slots:
    void curve_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("offset");
        QTest::newRow("defaults") << QStringList{} << 3.15 << 15.0 << 0.0;
        QTest::newRow("all three") << QStringList{"--phase", "0", "--amplitude", "7.5", "--offset", "-0.5"} << 0.0
                                   << 7.5 << -0.5;
        QTest::newRow("name=value") << QStringList{"--offset=0.5"} << 3.15 << 15.0 << 0.5;
    }
    void curve()
    {
        QFETCH(QStringList, args);
        QFETCH(double, phase);
        QFETCH(double, amplitude);
        QFETCH(double, offset);
        sl::pec::Params p;
        p.phase = phase;
        p.amplitude = amplitude;
        p.offset = offset;
        const Result r = run(args);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.out, sl::pec::curveText(*sl::pec::curve(p)).toLatin1());
        QCOMPARE(r.out.count("\r\n"), 1250);
        QVERIFY(r.out.endsWith("\r\n"));
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a number") << QStringList{"--phase", "x"} << "Phase \"x\" is not a number.";
        QTest::newRow("missing value") << QStringList{"--amplitude"} << "--amplitude needs a value";
        QTest::newRow("unknown option") << QStringList{"--samples", "10"} << "unknown option '--samples'";
        QTest::newRow("overflow") << QStringList{"--phase", "1.5707963267949", "--amplitude", "1E308", "--offset",
                                                 "-1E308"}
                                  << "Overflow";
    }
    void badOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Result r = run(args);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestPecCommand)
#include "test_pec_cli.moc"
