// Streams from the fake sensor with a fault every few requests and checks that
// everything the sensor had acknowledged is in the store exactly once, each run
// of the sensor at one time base.
#include "sensortestutil.h"

#include <QtTest>
#include <cstdio>

class tst_sensorsoak : public QObject
{
    Q_OBJECT
private slots:
    void faultEveryFewRequests();
};

void tst_sensorsoak::faultEveryFewRequests()
{
    QTemporaryDir dir;
    FakeSensor fake;
    QVERIFY(fake.start());
    fake.setEventPattern(7, 3);
    fake.setBacklog(150);
    fake.setLive(true);
    fake.setSlowDelayMs(450);
    fake.setPeriodicFaults(6, {FakeSensor::Slow, FakeSensor::Truncated, FakeSensor::Malformed,
                               FakeSensor::HttpError500, FakeSensor::Reset, FakeSensor::NotFoundPage,
                               FakeSensor::HttpError404});

    corvaneData store(dir.path(), fake.serial(), QStringLiteral("Chamber"), fake.host(),
                      QString::number(fake.port()));
    arcSensor sensor(fake.host(), fake.port());
    sensor.setReplyTimeoutMs(250);
    sensor.setReconnectDelayMs(30);
    sensor.setPollPeriodMs(10);
    QObject::connect(&sensor, &arcSensor::statusUpdate, &sensor, [&](const QString &s) {
        if (s == QLatin1String("Connected") && !sensor.getDataStore())
            sensor.setDataStore(&store);
    });
    sensor.connectToSensor();

    QElapsedTimer clock;
    clock.start();
    // The backlog comes through the faults, then the sensor restarts (counters
    // to zero, a new uptime) and is followed live.
    QTRY_VERIFY_WITH_TIMEOUT(fake.acknowledgedSamples().size() >= 150, 20000);
    fake.restart();
    QTest::qWait(2500);
    // A loaded machine makes fewer requests in that time: the faults go on
    // until enough requests have had one.
    auto faultedRequests = [&fake]() {
        int n = 0;
        for (const auto &r : fake.requests())
            n += r.fault != FakeSensor::NoFault;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(faultedRequests() >= 20, 20000);
    fake.clearFaults();
    QTest::qWait(500);
    fake.setLive(false);
    // Up to six samples, and the events among them, may wait for the next
    // download for good once the sensor stops: seven more make sure that
    // everything is taken once the faults have stopped.
    fake.addSamples(7);
    QTRY_VERIFY_WITH_TIMEOUT(fake.waitingSamples() == 0 && fake.waitingEvents() == 0
                                 && sensor.getState() == StateConnected && sensor.getDownloadIndex() == 0,
                             20000);

    const int faulted = faultedRequests();
    const storeCheck samples = checkSamples(fake.acknowledgedSamples(), storedSamples(store));
    const storeCheck events = checkEvents(fake.acknowledgedEvents(), storedEvents(store));
    std::printf("%d requests, %d with a fault, %d sensor restart(s), %lld ms\n", fake.requests().size(), faulted,
                fake.restarts(), static_cast<long long>(clock.elapsed()));
    std::printf("samples: %s\n", qPrintable(samples.summary()));
    std::printf("events: %s\n", qPrintable(events.summary()));
    std::fflush(stdout);
    QVERIFY2(faulted >= 20, qPrintable(QString::number(faulted)));
    QVERIFY(samples.served >= 170);
    QVERIFY2(samples.clean(), qPrintable(samples.summary()));
    QCOMPARE(samples.stored, samples.served);
    QVERIFY(events.served > 20);
    QVERIFY2(events.clean(), qPrintable(events.summary()));
    QCOMPARE(events.stored, events.served);
    QCOMPARE(fake.maxConcurrentRequests(), 1);
}

QTEST_MAIN(tst_sensorsoak)
#include "tst_sensorsoak.moc"
