// The sensor client's download at 50 Hz against the fake sensor when requests
// fail for a while, when an item stays unreadable, when a frame counts far too
// much and when the sensor drops its oldest samples itself: nothing is
// acknowledged that the store does not hold.
#include "sensortestutil.h"

#include <QDir>
#include <QSet>
#include <QSettings>
#include <QtTest>
#include <cstdio>

namespace {

// A live sensor at 50 Hz with a store, attached on "Connected".
struct fastRig
{
    fastRig()
    {
        fake.setLive(false);
        fake.setSamplePeriodMs(20);
        fake.setEventPattern(0);
        fake.start();
        QDir(dir.path()).mkpath(QStringLiteral("session/KX507-0001-T-001"));
        store = std::make_unique<corvaneData>(dir.path() + QStringLiteral("/session/KX507-0001-T-001"),
                                              fake.serial(), QStringLiteral("Chamber"), fake.host(),
                                              QString::number(fake.port()));
        sensor = std::make_unique<arcSensor>(fake.host(), fake.port());
        shortenWaits(*sensor);
        QObject::connect(sensor.get(), &arcSensor::statusUpdate, sensor.get(), [this](const QString &s) {
            if (s == QLatin1String("Connected") && !sensor->getDataStore())
                sensor->setDataStore(store.get());
        });
    }
    // Everything but at most six samples acknowledged, the client polling.
    bool drained(int ms = 20000) { return ::drained(fake, *sensor, ms); }
    // The sensor stops, and seven more samples make sure the last ones are taken.
    bool stopAndDrain()
    {
        fake.setLive(false);
        fake.addSamples(7);
        return drained();
    }
    int faulted(int from, const QString &path) const
    {
        int n = 0;
        const auto &r = fake.requests();
        for (int i = from; i < r.size(); ++i)
            n += r[i].fault != FakeSensor::NoFault && (r[i].path + QLatin1Char('?') + r[i].query).contains(path);
        return n;
    }
    // A request of that path served without a fault after steadyNs.
    bool servedAfter(qint64 steadyNs, const QString &path) const
    {
        for (const auto &r : fake.requests()) {
            if (r.steadyNs > steadyNs && r.fault == FakeSensor::NoFault && r.path.contains(path))
                return true;
        }
        return false;
    }
    // Acknowledged samples the store does not hold, by the fake's unique id.
    QSet<qint64> lostSampleIds() const
    {
        QSet<qint64> held;
        for (const DataTransaction &d : storedSamples(*store))
            held.insert(d.numberOfPulses);
        QSet<qint64> lost;
        for (const FakeSensor::Sample &s : fake.acknowledgedSamples()) {
            if (!held.contains(s.globalId))
                lost.insert(s.globalId);
        }
        return lost;
    }

    QTemporaryDir dir;
    FakeSensor fake;
    std::unique_ptr<corvaneData> store;
    std::unique_ptr<arcSensor> sensor;
};

} // namespace

class tst_sensorretry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void passingFaults_data();
    void passingFaults();
    void unreadableItems_data();
    void unreadableItems();
    void implausibleFrameCounts();
    void timeOutsDuringADownload();
    void overflowingSensor();

private:
    QTemporaryDir settingsDir;
};

void tst_sensorretry::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_sensorretry"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void tst_sensorretry::passingFaults_data()
{
    // Each lasts well past a few tries and a reconnection, then the sensor
    // answers again.
    QTest::addColumn<int>("fault"); // -1: nothing listens
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("requests"); // faulted requests, or
    QTest::addColumn<int>("ms");       // for this long
    // A request on a connection closed without a reply is sent once more by
    // the network layer: sixteen closes are eight failed requests.
    QTest::newRow("data: connection closed 16 times") << int(FakeSensor::Close) << "data" << 16 << 0;
    QTest::newRow("data: connection reset 8 times") << int(FakeSensor::Reset) << "data" << 8 << 0;
    QTest::newRow("data: HTTP 500 8 times") << int(FakeSensor::HttpError500) << "data" << 8 << 0;
    QTest::newRow("data: no answer 8 times") << int(FakeSensor::Slow) << "data" << 8 << 0;
    QTest::newRow("events: connection closed 24 times") << int(FakeSensor::Close) << "events" << 24 << 0;
    QTest::newRow("events: HTTP 500 12 times") << int(FakeSensor::HttpError500) << "events" << 12 << 0;
    QTest::newRow("data: every reply malformed for 3 s") << int(FakeSensor::Malformed) << "data" << 0 << 3000;
    QTest::newRow("events: truncated for 3 s") << int(FakeSensor::Truncated) << "events" << 0 << 3000;
    QTest::newRow("connection refused for 2 s") << -1 << "frame" << 0 << 2000;
}

void tst_sensorretry::passingFaults()
{
    QFETCH(int, fault);
    QFETCH(QString, path);
    QFETCH(int, requests);
    QFETCH(int, ms);
    fastRig r;
    r.fake.setEventPattern(7, 3);
    r.fake.setBacklog(200);
    r.fake.setLive(true);
    r.fake.setSlowDelayMs(600);
    QSignalSpy skips(r.sensor.get(), SIGNAL(itemsSkipped(int, int)));
    r.sensor->connectToSensor();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() >= 200, 15000);

    const int from = r.fake.requests().size();
    const qint64 until = FakeSensor::steadyNs() + qint64(ms) * 1000000;
    if (fault < 0)
        r.fake.refuseFor(ms);
    else if (requests > 0)
        r.fake.injectFault(FakeSensor::Fault(fault), path, requests);
    else
        r.fake.injectFaultFor(FakeSensor::Fault(fault), path, ms);
    if (requests > 0)
        QTRY_VERIFY_WITH_TIMEOUT(r.faulted(from, path) >= requests, 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(r.servedAfter(until, path), 30000);
    if (fault >= 0)
        QVERIFY2(r.faulted(from, path) >= 8, qPrintable(QString::number(r.faulted(from, path))));
    const int ackedAfterFault = r.fake.acknowledgedSamples().size();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() > ackedAfterFault + 50, 15000);
    QVERIFY(r.stopAndDrain());

    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == samples.served, qPrintable(samples.summary()));
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean() && events.stored == events.served, qPrintable(events.summary()));
    QVERIFY(events.served > 30);
    QCOMPARE(r.sensor->getSkippedSamples(), 0);
    QCOMPARE(r.sensor->getSkippedEvents(), 0);
    QCOMPARE(skips.count(), 0);
    QCOMPARE(r.fake.maxConcurrentRequests(), 1);
}

void tst_sensorretry::unreadableItems_data()
{
    QTest::addColumn<QVector<qint64>>("brokenSamples");
    QTest::addColumn<qint64>("brokenEventSample"); // -1: none
    QTest::addColumn<int>("malformedMs");          // every data reply, for this long
    QTest::addColumn<bool>("moreLater");           // the sensor holds 60 samples, then 30 more come
    QTest::newRow("two samples for good") << QVector<qint64>{25, 26} << qint64(-1) << 0 << false;
    QTest::newRow("an event for good") << QVector<qint64>{} << qint64(15) << 0 << false;
    QTest::newRow("the last sample for good, more later") << QVector<qint64>{59} << qint64(-1) << 0 << true;
    QTest::newRow("the last event for good, more later") << QVector<qint64>{} << qint64(55) << 0 << true;
    QTest::newRow("every data reply, longer than the allowance") << QVector<qint64>{} << qint64(-1) << 2500
                                                                 << false;
}

void tst_sensorretry::unreadableItems()
{
    // A reply that arrives whole but cannot be read counts against its item:
    // a slice is narrowed down to its unreadable samples, and an item is
    // skipped only after it stayed unreadable for the allowance (here 10 tries
    // 20 ms apart, over a second at least) while a later one reads.
    QFETCH(QVector<qint64>, brokenSamples);
    QFETCH(qint64, brokenEventSample);
    QFETCH(int, malformedMs);
    QFETCH(bool, moreLater);
    logCapture log;
    fastRig r;
    r.sensor->setUnreadableAllowance(10, 20, 1000);
    r.fake.setEventPattern(10, 5);
    r.fake.addSamples(60);
    for (qint64 k : brokenSamples)
        r.fake.breakSample(k);
    if (brokenEventSample >= 0)
        r.fake.breakEventsOfSample(brokenEventSample);
    if (malformedMs > 0)
        r.fake.injectFaultFor(FakeSensor::Malformed, QStringLiteral("data"), malformedMs);
    QElapsedTimer clock;
    clock.start();
    qint64 firstRetry = -1;
    QStringList retryTexts;
    QObject::connect(r.sensor.get(), &arcSensor::retryingItem, r.sensor.get(), [&](const QString &t) {
        if (firstRetry < 0)
            firstRetry = clock.elapsed();
        retryTexts << t;
    });
    QVector<qint64> skippedAt;
    QObject::connect(r.sensor.get(), &arcSensor::itemsSkipped, r.sensor.get(),
                     [&]() { skippedAt << clock.elapsed(); });
    r.sensor->connectToSensor();

    const int skippedSamples = brokenSamples.size();
    const int skippedEvents = brokenEventSample >= 0 ? 1 : 0;
    if (moreLater) {
        // Nothing after it waits yet: past the allowance, it is not skipped.
        QTRY_VERIFY_WITH_TIMEOUT(retryTexts.size() >= 12 && firstRetry >= 0 && clock.elapsed() - firstRetry > 1500,
                                 10000);
        QCOMPARE(skippedAt.size(), 0);
        r.fake.addSamples(30);
    }
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() == 60 + (moreLater ? 30 : 0), 20000);
    r.fake.addSamples(10); // and the download goes on
    QVERIFY(r.drained());

    QCOMPARE(r.sensor->getSkippedSamples(), skippedSamples);
    QCOMPARE(r.sensor->getSkippedEvents(), skippedEvents);
    QCOMPARE(skippedAt.isEmpty(), skippedSamples + skippedEvents == 0);
    QSet<qint64> expectedLost;
    for (qint64 k : brokenSamples)
        expectedLost.insert(r.fake.sample(k).globalId);
    QCOMPARE(r.lostSampleIds(), expectedLost);
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.duplicated == 0 && events.misplaced == 0 && events.lost == skippedEvents,
             qPrintable(events.summary()));
    if (skippedSamples + skippedEvents > 0) {
        // Not before the allowance (told a little after it began), and told on the way.
        QVERIFY(firstRetry >= 0);
        QVERIFY2(skippedAt.first() - firstRetry >= 900, qPrintable(QString::number(skippedAt.first() - firstRetry)));
        QVERIFY2(!retryTexts.filter(QStringLiteral("(9 tries)")).isEmpty(), qPrintable(retryTexts.join('|')));
        QCOMPARE(retryTexts.last(), QString());
    }
    // Logged at the index it has then: the download went on past it, and what
    // came before it was acknowledged.
    QCOMPARE(log.lines().filter(QStringLiteral("KX507-0001-T-001 at 127.0.0.1: skipped 1 sample at index ")).size(),
             brokenSamples.size());
    if (skippedEvents) {
        QVERIFY(!log.lines().filter(QStringLiteral("KX507-0001-T-001 at 127.0.0.1: skipped event ")).isEmpty());
    }
    if (malformedMs > 0) {
        // Every slice narrowed down to single samples before the first wait.
        QVERIFY(!log.lines().filter(QStringLiteral("samples at index 0 cannot be read (unreadable reply); asking for 1")).isEmpty());
    }
}

void tst_sensorretry::implausibleFrameCounts()
{
    // Each reply comes 40 ms late: every slice holds the two or three samples
    // made meanwhile, so the sensor never answers with nothing. Those samples
    // carry events that the frame before the download did not count.
    fastRig r;
    r.fake.setEventPattern(25, 2);
    r.fake.setBacklog(100);
    r.fake.setLive(true);
    r.fake.setLatencyMs(40);
    r.sensor->connectToSensor();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() >= 100, 15000);

    // One frame counts two thousand million points; the next ones are true.
    r.fake.injectFramePoints(2000000000, 1);
    const int acks = r.fake.ackLog().size();
    const int events = r.fake.acknowledgedEvents().size();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.ackLog().size() >= acks + 10, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedEvents().size() >= events + 3, 15000);
    QVERIFY(r.stopAndDrain());
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == samples.served, qPrintable(samples.summary()));
    const storeCheck stored = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(stored.clean() && stored.stored == stored.served, qPrintable(stored.summary()));

    // A sensor that holds more than can be plausible is taken in downloads of
    // at most that many points, each acknowledged on its own.
    fastRig big;
    big.sensor->setMaxPlausibleCount(100);
    big.fake.setBacklog(1000);
    big.sensor->connectToSensor();
    QTRY_VERIFY_WITH_TIMEOUT(big.fake.acknowledgedSamples().size() >= 994, 15000);
    int previous = 0;
    for (const FakeSensor::Ack &a : big.fake.ackLog()) {
        QVERIFY2(a.samples - previous <= 100, qPrintable(QString::number(a.samples - previous)));
        previous = a.samples;
    }
    const storeCheck all = checkSamples(big.fake.acknowledgedSamples(), storedSamples(*big.store));
    QVERIFY2(all.clean() && all.stored == all.served, qPrintable(all.summary()));
}

void tst_sensorretry::timeOutsDuringADownload()
{
    // A data request times out while the sensor makes 500 more samples: the
    // download goes on after the reconnection and ends at the 100 it began with.
    fastRig r;
    r.fake.setBacklog(100);
    r.fake.setSlowDelayMs(3000);
    r.sensor->setReplyTimeoutMs(1500);
    r.fake.injectFault(FakeSensor::Slow, QStringLiteral("pulsedata"), 1);
    r.sensor->connectToSensor();
    QTRY_VERIFY_WITH_TIMEOUT(r.faulted(0, QStringLiteral("pulsedata")) == 1, 10000);
    r.fake.addSamples(500);
    QTRY_VERIFY_WITH_TIMEOUT(!r.fake.ackLog().isEmpty(), 15000);
    QCOMPARE(r.fake.ackLog().first().samples, 100);
    QVERIFY(r.stopAndDrain());
    const storeCheck taken = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(taken.clean() && taken.stored == taken.served, qPrintable(taken.summary()));

    // A sensor at 100 Hz behind a link that takes 30 ms a reply and times out
    // every eighth request: the client fetches less than the sensor makes, and
    // each download still ends and is acknowledged.
    fastRig slow;
    slow.fake.setSamplePeriodMs(10);
    slow.fake.setLive(true);
    slow.fake.setLatencyMs(30);
    slow.fake.setSlowDelayMs(600);
    slow.fake.setPeriodicFaults(8, {FakeSensor::Slow});
    slow.sensor->connectToSensor();
    QTRY_VERIFY2_WITH_TIMEOUT(slow.fake.ackLog().size() >= 3, qPrintable(QString::number(slow.fake.ackLog().size())), 30000);
    slow.fake.clearFaults();
    slow.fake.setLatencyMs(0);
    QVERIFY(slow.stopAndDrain());
    const storeCheck all = checkSamples(slow.fake.acknowledgedSamples(), storedSamples(*slow.store));
    QVERIFY2(all.clean() && all.stored == all.served, qPrintable(all.summary()));
}

void tst_sensorretry::overflowingSensor()
{
    // The sensor holds 500 samples and drops its oldest while the client
    // takes its backlog; each reply comes 40 ms late, so its indices move by
    // two or three samples a slice.
    fastRig r;
    r.fake.setEventPattern(40, 4);
    r.fake.setBacklog(2000);
    r.fake.setCapacity(500);
    r.fake.setLive(true);
    r.fake.setLatencyMs(40);
    r.sensor->setReplyTimeoutMs(1000);
    r.sensor->connectToSensor();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() >= 500, 30000);
    const qint64 overflowed = r.fake.overflowedSamples();
    QVERIFY(r.stopAndDrain());
    QVERIFY2(overflowed > 1500 + 20, qPrintable(QString::number(overflowed)));

    const QSet<qint64> lost = r.lostSampleIds();
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    std::printf("overflowed %lld, acknowledged %d, acknowledged and not received %d\n",
                static_cast<long long>(r.fake.overflowedSamples()), samples.served, int(lost.size()));
    std::fflush(stdout);
    QVERIFY2(samples.clean() && samples.stored == samples.served, qPrintable(samples.summary()));
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean() && events.stored == events.served, qPrintable(events.summary()));
}

QTEST_MAIN(tst_sensorretry)
#include "tst_sensorretry.moc"
