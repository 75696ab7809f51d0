// The time base of a sensor run: which status reads belong to the run known,
// where a new run's base goes, and the remembered start.
#include "runClock.h"

#include <QtTest>

namespace {

// Times in the tests are milliseconds after an arbitrary moment of the PC's clock.
constexpr quint64 epochUs = Q_UINT64_C(1700000000000000);
constexpr quint64 at(quint64 ms) { return epochUs + ms * 1000; }

const char *verdictName(int v)
{
    switch (v) {
    case runClock::FirstStart: return "FirstStart";
    case runClock::SameRun: return "SameRun";
    case runClock::NewRun: return "NewRun";
    }
    return "?";
}

// A status read and the verdict it must get.
struct Read
{
    runClock::Verdict expect = runClock::SameRun;
    quint64 uptime = 0;
    quint64 wallUs = 0;
    quint64 latencyUs = 0;
    quint64 newestStoredUs = 0;
    quint64 newestOfRunUs = 0;
    bool restartSeen = false;

    Read stored(quint64 us) const
    {
        Read r = *this;
        r.newestStoredUs = us;
        return r;
    }
    Read ofRun(quint64 us) const
    {
        Read r = *this;
        r.newestOfRunUs = us;
        return r;
    }
    Read seen() const
    {
        Read r = *this;
        r.restartSeen = true;
        return r;
    }
};

Read rd(runClock::Verdict expect, quint64 uptime, quint64 wallMs, quint64 latencyMs = 0)
{
    Read r;
    r.expect = expect;
    r.uptime = uptime;
    r.wallUs = at(wallMs);
    r.latencyUs = latencyMs * 1000;
    return r;
}

constexpr runClock::Verdict First = runClock::FirstStart;
constexpr runClock::Verdict Same = runClock::SameRun;
constexpr runClock::Verdict New = runClock::NewRun;

// Feeds the reads in turn; a SameRun keeps the base it had.
void feed(runClock &c, const QVector<Read> &reads)
{
    for (int i = 0; i < reads.size(); ++i) {
        const Read &r = reads[i];
        const quint64 before = c.base();
        const runClock::Verdict v =
            c.read(r.uptime, r.wallUs, r.newestStoredUs, r.newestOfRunUs, r.restartSeen, r.latencyUs);
        QVERIFY2(v == r.expect, qPrintable(QStringLiteral("read %1 (uptime %2): %3, expected %4")
                                               .arg(i)
                                               .arg(r.uptime)
                                               .arg(QLatin1String(verdictName(v)), QLatin1String(verdictName(r.expect)))));
        QVERIFY(c.known());
        QVERIFY(!c.fromMemory());
        QCOMPARE(c.lastUptime(), r.uptime);
        if (v == runClock::SameRun)
            QCOMPARE(c.base(), before);
    }
}

QString text(quint64 base, quint64 uptime, quint64 derivedAt)
{
    return QStringLiteral("%1;%2;%3").arg(base).arg(uptime).arg(derivedAt);
}

} // namespace

Q_DECLARE_METATYPE(Read)

class tst_runclock : public QObject
{
    Q_OBJECT
private slots:
    void firstRead_data();
    void firstRead();
    void verdicts_data();
    void verdicts();
    void oneRunDrifting_data();
    void oneRunDrifting();
    void rememberRoundTrip_data();
    void rememberRoundTrip();
    void restoreText_data();
    void restoreText();
    void readAfterRestore_data();
    void readAfterRestore();
    void forgetStartsAfresh();
};

void tst_runclock::firstRead_data()
{
    QTest::addColumn<quint64>("uptime");
    QTest::addColumn<quint64>("wallUs");
    QTest::addColumn<quint64>("newestStoredUs");
    QTest::addColumn<bool>("restartSeen");
    QTest::addColumn<quint64>("base");

    QTest::newRow("just started") << quint64(0) << at(5000) << quint64(0) << false << at(5000);
    QTest::newRow("up for a day") << quint64(86400) << at(90000000) << quint64(0) << false << at(3600000);
    // Nothing to keep apart from yet: the derived start stands.
    QTest::newRow("store holds later times") << quint64(10) << at(20000) << at(25000) << false << at(10000);
    QTest::newRow("a restart seen counts for nothing yet") << quint64(10) << at(20000) << quint64(0) << true
                                                            << at(10000);
    // A base of 0 would read as no base.
    QTest::newRow("uptime beyond the PC's clock") << quint64(100) << quint64(5000000) << quint64(0) << false
                                                  << quint64(1);
}

void tst_runclock::firstRead()
{
    QFETCH(quint64, uptime);
    QFETCH(quint64, wallUs);
    QFETCH(quint64, newestStoredUs);
    QFETCH(bool, restartSeen);
    QFETCH(quint64, base);

    runClock c;
    QVERIFY(!c.known());
    QCOMPARE(c.read(uptime, wallUs, newestStoredUs, 0, restartSeen, 20000), runClock::FirstStart);
    QVERIFY(c.known());
    QCOMPARE(c.base(), base);
    QCOMPARE(c.lastUptime(), uptime);
    QCOMPARE(c.place(0), base);
    QCOMPARE(c.place(1234567), base + 1234567);
}

void tst_runclock::verdicts_data()
{
    QTest::addColumn<QVector<Read>>("reads");
    QTest::addColumn<quint64>("base"); // after the last

    // One run.
    QTest::newRow("uptime counting on") << QVector<Read>{rd(First, 100, 200000), rd(Same, 101, 201000),
                                                         rd(Same, 160, 260000),
                                                         rd(Same, 3700, 3800000).stored(at(3799000))}
                                        << at(100000);
    // Started at 100.0 s: the derived start moves by up to a second between reads.
    QTest::newRow("whole seconds either side of a tick")
        << QVector<Read>{rd(First, 0, 100999), rd(Same, 1, 101001), rd(Same, 1, 101999), rd(Same, 2, 102000)}
        << at(100999);
    // Started at 100.0 s, requests out 300 ms: the first uptime read as its
    // reply left, the second as the request came in.
    QTest::newRow("latency widens the earliest start")
        << QVector<Read>{rd(First, 1, 101010, 300), rd(Same, 2, 103290, 300)} << at(100010);
    QTest::newRow("newest of the run within the uptime's second")
        << QVector<Read>{rd(First, 10, 20000), rd(Same, 12, 22000).ofRun(at(10000) + 12999999)} << at(10000);
    QTest::newRow("newest of the run before its base")
        << QVector<Read>{rd(First, 10, 20000), rd(Same, 12, 22000).ofRun(at(5000))} << at(10000);
    // The PC's clock set back while connected: the run's base stays.
    QTest::newRow("start read earlier while connected")
        << QVector<Read>{rd(First, 100, 200000), rd(Same, 110, 200000)} << at(100000);

    // A new run.
    QTest::newRow("uptime one second back")
        << QVector<Read>{rd(First, 100, 200000), rd(New, 99, 199500)} << at(100500);
    QTest::newRow("uptime back, start where it was")
        << QVector<Read>{rd(First, 100, 200000), rd(New, 5, 105000)} << at(100000);
    // Run A started at 100.0 s, run B at 101.7 s.
    QTest::newRow("restart 1.7 s later, uptime back")
        << QVector<Read>{rd(First, 1, 101900), rd(New, 0, 101950)} << at(101950);
    QTest::newRow("restart 1.7 s later, same uptime")
        << QVector<Read>{rd(First, 1, 101900), rd(New, 1, 102950)} << at(101950);
    // Run A started at 100.0 s, run B at 101.5 s: the derived starts lie
    // just 1.5 s apart.
    QTest::newRow("restart 1.5 s later, uptime on")
        << QVector<Read>{rd(First, 0, 100900), rd(New, 1, 103400)} << at(102400);
    // The second read narrows run A's start to 100.05 s at the latest; the
    // last read's start is after 100.2 s, though close to the first derived.
    QTest::newRow("latest start of every read")
        << QVector<Read>{rd(First, 0, 100900), rd(Same, 1, 101050), rd(New, 2, 103200)} << at(101200);
    QTest::newRow("start 2 s later, same uptime")
        << QVector<Read>{rd(First, 10, 20000), rd(New, 10, 22000)} << at(12000);
    QTest::newRow("restart seen in the samples")
        << QVector<Read>{rd(First, 10, 20000), rd(New, 15, 25000).seen()} << at(10000);
    QTest::newRow("uptime behind the newest of the run")
        << QVector<Read>{rd(First, 10, 20000), rd(New, 12, 22000).ofRun(at(23000))} << at(10000);

    // Where a new run's base goes.
    QTest::newRow("start among the last stored: placed after them, and kept")
        << QVector<Read>{rd(First, 100, 200000), rd(New, 0, 200000).stored(at(200300)),
                         rd(Same, 10, 210000).stored(at(209000)).ofRun(at(209000))}
        << at(200300) + 1;
    QTest::newRow("start just after the newest stored")
        << QVector<Read>{rd(First, 100, 200000), rd(New, 0, 200500).stored(at(200400))} << at(200500);
    // 1.6 s back, the run before 10.6 s long: beyond its resolution and drift.
    QTest::newRow("start 1.6 s before the newest stored")
        << QVector<Read>{rd(First, 10, 20000), rd(New, 0, 19000).stored(at(20600))} << at(19000);
    QTest::newRow("start far before the newest stored")
        << QVector<Read>{rd(First, 100, 200000), rd(New, 5, 150000).stored(at(200000))} << at(145000);
    // The run before was placed 1 s after its derived start, so its last
    // samples may lie that much later too.
    QTest::newRow("run before placed late widens the span")
        << QVector<Read>{rd(First, 100, 200000), rd(New, 0, 200000).stored(at(201000)),
                         rd(New, 0, 300000).stored(at(302200))}
        << at(302200) + 1;
    // 10004 s of the run before: up to 2 s of drift.
    QTest::newRow("long run before widens the span")
        << QVector<Read>{rd(First, 5, 10000), rd(New, 0, 10006000).stored(at(10009000))} << at(10009000) + 1;
}

void tst_runclock::verdicts()
{
    QFETCH(QVector<Read>, reads);
    QFETCH(quint64, base);

    runClock c;
    feed(c, reads);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(c.base(), base);
    QCOMPARE(c.place(500000), base + 500000);
}

void tst_runclock::oneRunDrifting_data()
{
    QTest::addColumn<qint64>("ppm"); // the sensor's clock slow by (negative: fast)
    QTest::addColumn<quint64>("latencyMs");
    QTest::addColumn<QVector<quint64>>("readsMs"); // PC time after the start the uptime is read

    QTest::newRow("a minute, no drift") << qint64(0) << quint64(0)
                                        << QVector<quint64>{1000, 1999, 2000, 30500, 60999};
    QTest::newRow("a minute, 250 ms latency") << qint64(0) << quint64(250)
                                              << QVector<quint64>{1001, 1999, 2000, 5999, 60000};
    QTest::newRow("10 minutes, 200 ppm slow") << qint64(200) << quint64(50)
                                              << QVector<quint64>{1001, 300000, 600999};
    QTest::newRow("12 hours, 200 ppm fast") << qint64(-200) << quint64(100)
                                            << QVector<quint64>{999, 3600000, 21600500, 43200999};
    QTest::newRow("10 hours, 50 ppm slow") << qint64(50) << quint64(100)
                                           << QVector<quint64>{1001, 3600000, 36001799};
    // Read just after a tick first and just before one last: the derived
    // start moves by the drift and almost a second more.
    QTest::newRow("2 hours, 100 ppm slow") << qint64(100) << quint64(0)
                                           << QVector<quint64>{1001, 3600000, 7200719};
    QTest::newRow("10 hours, 190 ppm slow") << qint64(190) << quint64(0)
                                            << QVector<quint64>{1001, 18000000, 36000830};
}

void tst_runclock::oneRunDrifting()
{
    QFETCH(qint64, ppm);
    QFETCH(quint64, latencyMs);
    QFETCH(QVector<quint64>, readsMs);

    const quint64 startUs = at(50000) + 123;
    runClock c;
    quint64 base = 0;
    for (int i = 0; i < readsMs.size(); ++i) {
        const qint64 elapsedUs = qint64(readsMs[i]) * 1000;
        const quint64 sensorUs = quint64(elapsedUs - elapsedUs * ppm / 1000000);
        const quint64 uptime = sensorUs / 1000000;
        // The reply arrives a latency after the uptime was read.
        const quint64 wall = startUs + quint64(elapsedUs) + latencyMs * 1000;
        // The newest sample is the one taken as the uptime was read.
        const quint64 newest = base ? base + sensorUs : 0;
        const runClock::Verdict v = c.read(uptime, wall, newest, newest, false, latencyMs * 1000);
        if (i == 0) {
            QCOMPARE(v, runClock::FirstStart);
            base = c.base();
            QCOMPARE(base, wall - uptime * 1000000);
            continue;
        }
        QVERIFY2(v == runClock::SameRun,
                 qPrintable(QStringLiteral("read at %1 ms, uptime %2, start %3 us after the first derived: %4")
                                .arg(readsMs[i])
                                .arg(uptime)
                                .arg(qint64(wall - uptime * 1000000) - qint64(base))
                                .arg(QLatin1String(verdictName(v)))));
        QCOMPARE(c.base(), base);
    }
}

void tst_runclock::rememberRoundTrip_data()
{
    QTest::addColumn<QVector<Read>>("reads");
    QTest::addColumn<QString>("text");

    // The uptime and time of the run's first read are what is kept.
    QTest::newRow("derived start") << QVector<Read>{rd(First, 100, 200000), rd(Same, 160, 260000)}
                                   << text(at(100000), 100, at(200000));
    QTest::newRow("new run") << QVector<Read>{rd(First, 100, 200000), rd(New, 5, 150000)}
                             << text(at(145000), 5, at(150000));
    QTest::newRow("placed after the derived start")
        << QVector<Read>{rd(First, 100, 200000), rd(New, 0, 200000).stored(at(200300))}
        << text(at(200300) + 1, 0, at(200000)) + QStringLiteral(";300001");
}

void tst_runclock::rememberRoundTrip()
{
    QFETCH(QVector<Read>, reads);
    QFETCH(QString, text);

    runClock c;
    feed(c, reads);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(c.remember(), text);

    runClock r;
    QVERIFY(r.restore(text));
    QVERIFY(r.known());
    QVERIFY(r.fromMemory());
    QCOMPARE(r.base(), c.base());
    QCOMPARE(r.place(42), c.place(42));
    QCOMPARE(r.remember(), text);
}

void tst_runclock::restoreText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("base");
    QTest::addColumn<QString>("again"); // remember() after

    QTest::newRow("three fields") << "100;2;3" << true << quint64(100) << "100;2;3";
    QTest::newRow("after the derived start") << "100;2;3;99" << true << quint64(100) << "100;2;3;99";
    QTest::newRow("zero after") << "100;2;3;0" << true << quint64(100) << "100;2;3";

    QTest::newRow("empty") << "" << false << quint64(0) << QString();
    QTest::newRow("two fields") << "100;2" << false << quint64(0) << QString();
    QTest::newRow("five fields") << "100;2;3;4;5" << false << quint64(0) << QString();
    QTest::newRow("base not a number") << "abc;2;3" << false << quint64(0) << QString();
    QTest::newRow("uptime not a number") << "100;x;3" << false << quint64(0) << QString();
    QTest::newRow("time not a number") << "100;2;y" << false << quint64(0) << QString();
    QTest::newRow("after not a number") << "100;2;3;z" << false << quint64(0) << QString();
    QTest::newRow("empty field") << "100;;3" << false << quint64(0) << QString();
    QTest::newRow("fraction") << "100.5;2;3" << false << quint64(0) << QString();
    QTest::newRow("negative base") << "-100;2;3" << false << quint64(0) << QString();
    QTest::newRow("zero base") << "0;2;3" << false << quint64(0) << QString();
    QTest::newRow("after as far as the base") << "100;2;3;100" << false << quint64(0) << QString();
    QTest::newRow("after beyond the base") << "100;2;3;200" << false << quint64(0) << QString();
}

void tst_runclock::restoreText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(quint64, base);
    QFETCH(QString, again);

    runClock fresh;
    QCOMPARE(fresh.restore(text), ok);
    QCOMPARE(fresh.known(), ok);
    QCOMPARE(fresh.fromMemory(), ok);
    if (ok) {
        QCOMPARE(fresh.base(), base);
        QCOMPARE(fresh.remember(), again);
        return;
    }
    // A refused text leaves a run known as it was.
    runClock known;
    QCOMPARE(known.read(10, at(20000), 0, 0, false), runClock::FirstStart);
    const QString before = known.remember();
    QVERIFY(!known.restore(text));
    QCOMPARE(known.base(), at(10000));
    QVERIFY(!known.fromMemory());
    QCOMPARE(known.remember(), before);
}

void tst_runclock::readAfterRestore_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<Read>>("reads");
    QTest::addColumn<quint64>("base");

    // Run started at 100 s, first read at uptime 100.
    const QString started = text(at(100000), 100, at(200000));
    QTest::newRow("same start an hour later") << started << QVector<Read>{rd(Same, 3700, 3800000)} << at(100000);
    QTest::newRow("start read 1 s later") << started << QVector<Read>{rd(Same, 3700, 3801000)} << at(100000);
    QTest::newRow("start read 1 s earlier") << started << QVector<Read>{rd(Same, 3700, 3799000)} << at(100000);
    QTest::newRow("start 10 s earlier: PC's clock set back")
        << started << QVector<Read>{rd(New, 3700, 3790000).stored(at(199000))} << at(90000);
    QTest::newRow("start much later") << started << QVector<Read>{rd(New, 200, 3800000).stored(at(199000))}
                                      << at(3600000);
    QTest::newRow("uptime below the remembered one") << started << QVector<Read>{rd(New, 50, 150000)}
                                                     << at(100000);
    QTest::newRow("uptime behind the newest of the run")
        << started << QVector<Read>{rd(New, 3700, 3800000).ofRun(at(100000) + Q_UINT64_C(3702000000))}
        << at(100000);
    // First seen 27 hours up: only the 100 s counted since allow for drift.
    QTest::newRow("drift allowed from the remembered uptime on")
        << text(at(100000), 100000, at(100100000)) << QVector<Read>{rd(New, 100100, 100197000)} << at(97000);
    // Once read, the run is no longer held against an earlier start.
    QTest::newRow("reads of the run after the remembered one")
        << started << QVector<Read>{rd(Same, 3700, 3800000), rd(Same, 7300, 7390000), rd(New, 7300, 7402000)}
        << at(102000);

    // A base placed 2 s after the derived start (at 100 s): reads are held
    // against the derived start.
    const QString placed = text(at(102000), 100, at(200000)) + QStringLiteral(";2000000");
    QTest::newRow("placed: the derived start again") << placed << QVector<Read>{rd(Same, 3700, 3800000)}
                                                     << at(102000);
    QTest::newRow("placed: 1.5 s before the derived start") << placed << QVector<Read>{rd(Same, 3700, 3798500)}
                                                            << at(102000);
    QTest::newRow("placed: 1 s after the base") << placed << QVector<Read>{rd(New, 3700, 3803000)} << at(103000);
}

void tst_runclock::readAfterRestore()
{
    QFETCH(QString, text);
    QFETCH(QVector<Read>, reads);
    QFETCH(quint64, base);

    runClock c;
    QVERIFY(c.restore(text));
    QVERIFY(c.fromMemory());
    feed(c, reads);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(c.base(), base);
}

void tst_runclock::forgetStartsAfresh()
{
    runClock c;
    feed(c, {rd(First, 100, 200000), rd(New, 0, 200000).stored(at(200300))});
    QVERIFY(c.restore(text(at(100000), 100, at(200000))));
    c.forget();
    QVERIFY(!c.known());
    QVERIFY(!c.fromMemory());
    QCOMPARE(c.base(), quint64(0));
    // A first start again: no placing after what is stored.
    QCOMPARE(c.read(0, at(200000), at(200300), 0, false), runClock::FirstStart);
    QCOMPARE(c.base(), at(200000));
}

QTEST_MAIN(tst_runclock)
#include "tst_runclock.moc"
