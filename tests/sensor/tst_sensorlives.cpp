// The sensor client's time base across the sensor's runs (restarts, a start
// remembered by an earlier program) and events that share a start, against the
// fake sensor on loopback with a real data store.
#include "sensortestutil.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QtTest>

#include <algorithm>

namespace {

const QString serial = QStringLiteral("KX507-0001-T-001");
// No sample stored before the client connects.
const qint64 noSample = std::numeric_limits<qint64>::min();

// A fake sensor, a store in a temporary session folder, and a client that
// attaches the store when it reports "Connected".
struct liveRig
{
    explicit liveRig(int periodMs = 100)
    {
        fake.setSamplePeriodMs(periodMs);
        fake.setLive(false);
        fake.setEventPattern(0);
        fake.start();
        base = dir.path() + QStringLiteral("/session");
        QDir().mkpath(base + QLatin1Char('/') + serial);
        store = makeStore();
        sensor = std::make_unique<arcSensor>(fake.host(), fake.port());
        shortenWaits(*sensor);
        QObject::connect(sensor.get(), &arcSensor::statusUpdate, sensor.get(), [this](const QString &s) {
            if (s == QLatin1String("Connected") && !sensor->getDataStore())
                sensor->setDataStore(store.get());
        });
    }
    std::unique_ptr<corvaneData> makeStore() const
    {
        return std::make_unique<corvaneData>(base + QLatin1Char('/') + serial, serial,
                                             QStringLiteral("Chamber"), fake.host(),
                                             QString::number(fake.port()));
    }
    QString indexPath() const { return base + QLatin1Char('/') + serial + QStringLiteral("/index.dat"); }
    // Everything but at most six samples acknowledged, and the client polling.
    bool drained(int ms = 20000) { return ::drained(fake, *sensor, ms); }
    // The sensor restarts, with `backlog` samples, right after it answers a
    // frame request: never between a data slice and its acknowledgement, which
    // would then drop the new run's first samples by their indices (nothing a
    // client can tell).
    bool restartBetweenDownloads(qint64 backlog)
    {
        const int before = fake.restarts();
        auto afterFrame = [this, before, backlog]() {
            if (fake.restarts() == before && fake.requests().last().path.endsWith(QLatin1String("frame.cgi")))
                fake.restart(backlog);
        };
        const QMetaObject::Connection c = QObject::connect(&fake, &FakeSensor::requestServed, &fake, afterFrame);
        const bool done = QTest::qWaitFor([&]() { return fake.restarts() > before; }, 10000);
        QObject::disconnect(c);
        return done;
    }
    // The key under which the client keeps the start of the sensor's run.
    QString rememberedStartKey() const
    {
        return QStringLiteral("sensorStart/%1 %2:%3").arg(serial, fake.host()).arg(fake.port());
    }

    QTemporaryDir dir;
    QString base;
    FakeSensor fake;
    std::unique_ptr<corvaneData> store;
    std::unique_ptr<arcSensor> sensor;
};

} // namespace

class tst_sensorlives : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void restartsPlacedAfterTheLastStored_data();
    void restartsPlacedAfterTheLastStored();
    void rememberedStart_data();
    void rememberedStart();
    void twinEventsAtSwitchOn();

private:
    QTemporaryDir settingsDir;
};

void tst_sensorlives::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_sensorlives"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void tst_sensorlives::restartsPlacedAfterTheLastStored_data()
{
    // The sensor runs this long between restarts, and restarts with its first
    // samples this far back. Its start is derived from an uptime in whole
    // seconds, so the client may place them among the last samples of the run
    // before; after a short run the new start lies within a second or two of
    // the last one, and the uptime need not be below the one read last.
    QTest::addColumn<int>("runMs");
    QTest::addColumn<int>("backMs");
    QTest::addColumn<int>("restarts");
    // The sensor takes every acknowledgement but its answer comes too late, so
    // the client never knows what was taken.
    QTest::addColumn<bool>("acksUnanswered");
    QTest::newRow("5 s runs, restart now") << 5000 << 0 << 2 << false;
    QTest::newRow("5 s runs, restart a quarter second back") << 5000 << 250 << 2 << false;
    QTest::newRow("5 s runs, restart half a second back") << 5000 << 500 << 2 << false;
    QTest::newRow("0.5 s runs") << 500 << 0 << 5 << false;
    QTest::newRow("1 s runs") << 1000 << 0 << 5 << false;
    QTest::newRow("2 s runs") << 2000 << 0 << 5 << false;
    QTest::newRow("3 s runs") << 3000 << 0 << 4 << false;
    QTest::newRow("0.5 s runs, acknowledgements unanswered") << 500 << 0 << 5 << true;
    QTest::newRow("2 s runs, acknowledgements unanswered") << 2000 << 0 << 5 << true;
}

void tst_sensorlives::restartsPlacedAfterTheLastStored()
{
    QFETCH(int, runMs);
    QFETCH(int, backMs);
    QFETCH(int, restarts);
    QFETCH(bool, acksUnanswered);
    logCapture log;
    liveRig r(20); // 50 Hz
    r.fake.setEventPattern(23, 11);
    if (acksUnanswered)
        r.fake.injectFault(FakeSensor::Slow, QStringLiteral("clear_index"), 1000000);
    r.fake.setLive(true);
    r.sensor->connectToSensor();
    const int perRun = runMs / r.fake.samplePeriodMs();
    const qint64 back = backMs / r.fake.samplePeriodMs();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() >= perRun, 30000);
    for (int restart = 0; restart < restarts; ++restart) {
        QVERIFY(r.restartBetweenDownloads(back));
        // The run lasts runMs on the sensor's clock.
        QTRY_VERIFY_WITH_TIMEOUT(r.fake.generatedSamples() >= back + perRun, 30000);
    }
    // Stopped with more than the six samples a download waits for, so that
    // the events of the last ones are fetched too.
    r.fake.setLive(false);
    r.fake.addSamples(10);
    QVERIFY(r.drained());
    QCOMPARE(r.fake.restarts(), restarts);

    // Nothing acknowledged is lost, every run keeps one time base, and the
    // runs follow each other in the store: ordered by time, the samples are
    // in the order the sensor made them (ids grow over restarts).
    const QVector<DataTransaction> stored = storedSamples(*r.store);
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), stored);
    QVERIFY2(samples.clean(), qPrintable(samples.summary()));
    for (int i = 1; i < stored.size(); ++i)
        QVERIFY2(stored[i].numberOfPulses > stored[i - 1].numberOfPulses,
                 qPrintable(QStringLiteral("sample %1 (id %2) stored after id %3")
                                .arg(i)
                                .arg(stored[i].numberOfPulses)
                                .arg(stored[i - 1].numberOfPulses)));
    QVERIFY(log.lines().filter(QStringLiteral("OLDER than last sample")).isEmpty());
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean(), qPrintable(events.summary()));
}

void tst_sensorlives::rememberedStart_data()
{
    // A start remembered by an earlier program: the sensor's uptime then and
    // now, when the start was derived, and how much earlier than the start
    // derived now it lies (ms; negative: later).
    QTest::addColumn<qint64>("uptimeS");
    QTest::addColumn<qint64>("rememberedUptimeS");
    QTest::addColumn<qint64>("derivedAgoS");
    QTest::addColumn<qint64>("earlierMs");
    QTest::addColumn<bool>("sameRun");
    // A sample the store holds already, this many ms after the start derived
    // now (none: no such sample).
    QTest::addColumn<qint64>("storedAfterMs");
    // The remembered time base lies this many ms after the start derived then.
    QTest::addColumn<qint64>("placedLaterMs");
    const qint64 day = 86400;
    const qint64 none = noSample;
    QTest::newRow("restarted: 100 s early, derived 7 days ago")
        << qint64(30) << qint64(10) << 7 * day << qint64(100000) << false << none << qint64(0);
    QTest::newRow("restarted: 600 s early, derived 100 days ago")
        << qint64(30) << qint64(10) << 100 * day << qint64(600000) << false << none << qint64(0);
    QTest::newRow("restarted: 100 s early, an hour of uptime since, derived 7 days ago")
        << qint64(3610) << qint64(10) << 7 * day << qint64(100000) << false << none << qint64(0);
    QTest::newRow("restarted: 100 s late, derived 7 days ago")
        << qint64(30) << qint64(10) << 7 * day << qint64(-100000) << false << none << qint64(0);
    QTest::newRow("restarted: uptime went back")
        << qint64(30) << qint64(100) << qint64(3600) << qint64(500) << false << none << qint64(0);
    // The new run's first samples would fall before the last one stored.
    QTest::newRow("restarted: stored up to 0.5 s after the new start")
        << qint64(30) << qint64(10) << 7 * day << qint64(100000) << false << qint64(500) << qint64(0);
    // Stored an hour ahead: the PC's clock was set back, the start stays.
    QTest::newRow("restarted: stored up to an hour after the new start")
        << qint64(30) << qint64(10) << 7 * day << qint64(100000) << false << qint64(3600000) << qint64(0);
    // A run of about two seconds, stored up to 1.3 s into it by the program
    // before, then a restart: the start derived now lies within the allowance
    // of the remembered one, but the uptime is below what that run gave.
    QTest::newRow("restarted: 1.4 s later, uptime below the time stored")
        << qint64(0) << qint64(0) << qint64(60) << qint64(1400) << false << qint64(-100) << qint64(0);
    QTest::newRow("same run: off an hour, 0.8 s apart")
        << qint64(7200) << qint64(3600) << qint64(3600) << qint64(800) << true << none << qint64(0);
    QTest::newRow("same run: its start placed 3 s after the one derived")
        << qint64(7200) << qint64(3600) << qint64(3600) << qint64(500) << true << none << qint64(3000);
    // The sensor ran on while the program was off, its clock 100 ppm slow.
    QTest::newRow("same run: off 7 days, 60 s drift")
        << 3600 + 7 * day - 60 << qint64(3600) << 7 * day << qint64(60000) << true << none << qint64(0);
    QTest::newRow("same run: off 100 days, 1000 s drift") << 3600 + 100 * day - 1000 << qint64(3600) << 100 * day
                                                          << qint64(1000000) << true << none << qint64(0);
}

void tst_sensorlives::rememberedStart()
{
    QFETCH(qint64, uptimeS);
    QFETCH(qint64, rememberedUptimeS);
    QFETCH(qint64, derivedAgoS);
    QFETCH(qint64, earlierMs);
    QFETCH(bool, sameRun);
    QFETCH(qint64, storedAfterMs);
    QFETCH(qint64, placedLaterMs);
    liveRig r;
    r.fake.addEvent(3, QStringLiteral("E21"));
    r.fake.addSamples(10);
    r.fake.setUptimeOverride('"' + QByteArray::number(uptimeS) + '"');
    r.sensor->setRememberStart(true);
    const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    const quint64 derivedNow = quint64(nowUs - uptimeS * 1000000);
    const quint64 remembered = quint64(qint64(derivedNow) - earlierMs * 1000 + placedLaterMs * 1000);
    const bool storedFirst = storedAfterMs != noSample;
    const quint64 storedBefore = storedFirst ? quint64(qint64(derivedNow) + storedAfterMs * 1000) : 0;
    if (storedFirst)
        QVERIFY(r.store->addData({DataTransaction(storedBefore, 0, 1, 0, 0)}));
    {
        QSettings settings;
        QString value = QStringLiteral("%1;%2;%3")
                            .arg(remembered)
                            .arg(rememberedUptimeS)
                            .arg(nowUs - derivedAgoS * 1000000);
        if (placedLaterMs > 0)
            value += QStringLiteral(";%1").arg(placedLaterMs * 1000);
        settings.setValue(r.rememberedStartKey(), value);
    }
    r.sensor->connectToSensor();
    QVERIFY(r.drained());

    const quint64 boot = r.sensor->getBootTimeUs();
    if (sameRun) {
        QCOMPARE(boot, remembered);
    } else if (storedFirst && storedAfterMs >= 0 && storedAfterMs < 1000) {
        QCOMPARE(boot, storedBefore + 1);
    } else {
        // Derived anew (a few milliseconds after the test's own clock read).
        const qint64 error = qint64(boot) - qint64(derivedNow);
        QVERIFY2(error >= 0 && error < 1000000, qPrintable(QString::number(error)));
    }
    // The samples are stored in that time base.
    QVector<DataTransaction> stored = storedSamples(*r.store);
    if (storedFirst)
        stored.erase(std::remove_if(stored.begin(), stored.end(),
                                    [&](const DataTransaction &d) { return d.time == storedBefore; }),
                     stored.end());
    QCOMPARE(stored.size(), 10);
    QCOMPARE(stored.first().time, boot);
    const QVector<quint64> events = storedEventStarts(*r.store);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first(), boot + quint64(r.fake.allEvents().first().timeUs));
    // The next program remembers this start.
    QSettings settings;
    QCOMPARE(settings.value(r.rememberedStartKey()).toString().section(QLatin1Char(';'), 0, 0),
             QString::number(boot));
    settings.remove(r.rememberedStartKey());
}

void tst_sensorlives::twinEventsAtSwitchOn()
{
    // At every switch-on the sensor makes an E22, two E_ON (same type and
    // spacing, other traces) and a SNAP, all with one start. The store keeps
    // one event per start: each twin goes to the next free microsecond. The
    // first acknowledgement gets no answer, so the client fetches the same
    // events again: those are stored once.
    logCapture log;
    liveRig r(20); // 50 Hz: a run of the recipe every 6 s
    r.fake.setSwitchOnEvents({QStringLiteral("E22"), QStringLiteral("E_ON"), QStringLiteral("E_ON"),
                              QStringLiteral("SNAP")});
    r.fake.setEventPattern(41, 17);
    r.fake.addSamples(950); // four switch-ons
    r.fake.injectFault(FakeSensor::NeverAnswer, QStringLiteral("clear_index"), 1);
    r.sensor->connectToSensor();
    QVERIFY(r.drained(30000));

    QCOMPARE(r.fake.acknowledgedSamples().size(), 950);
    const QVector<FakeSensor::Event> acked = r.fake.acknowledgedEvents();
    QCOMPARE(acked.size(), r.fake.allEvents().size());
    int twins = 0;
    for (int i = 1; i < acked.size(); ++i)
        twins += acked[i].timeUs == acked[i - 1].timeUs;
    QCOMPARE(twins, 4 * 3);
    const storeCheck events = checkEvents(acked, storedEvents(*r.store));
    QVERIFY2(events.clean(), qPrintable(events.summary()));
    QCOMPARE(events.stored, acked.size());
    QCOMPARE(r.store->eventCount(), acked.size());
    QCOMPARE(r.sensor->getSkippedEvents(), 0);
    QCOMPARE(log.lines().filter(QStringLiteral("stored at the next free microsecond")).size(), twins);
    // The events were fetched a second time.
    int firstEventAsked = 0;
    for (const auto &req : r.fake.requests())
        firstEventAsked += req.query == QLatin1String("index=0&binary=1");
    QVERIFY2(firstEventAsked >= 2, qPrintable(QString::number(firstEventAsked)));

    // Saved and read back, every event keeps its start, type and trace.
    const QVector<quint64> starts = storedEventStarts(*r.store);
    QVector<QString> types;
    QVector<arcEvent *> pointers;
    r.store->getEventPointersInInterval(0, std::numeric_limits<quint64>::max(), pointers);
    for (arcEvent *e : pointers)
        types.append(e->getType().name());
    const QVector<storedEvent> before = storedEvents(*r.store);
    QVERIFY(r.store->saveIndex(r.base, serial, r.indexPath()));
    std::unique_ptr<corvaneData> reloaded = r.makeStore();
    QVERIFY(reloaded->loadIndex(r.base, serial, r.indexPath()));
    QCOMPARE(storedEventStarts(*reloaded), starts);
    pointers.clear();
    reloaded->getEventPointersInInterval(0, std::numeric_limits<quint64>::max(), pointers);
    QVector<QString> typesBack;
    for (arcEvent *e : pointers)
        typesBack.append(e->getType().name());
    QCOMPARE(typesBack, types);
    const QVector<storedEvent> after = storedEvents(*reloaded);
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(after[i].id, before[i].id);
}

QTEST_MAIN(tst_sensorlives)
#include "tst_sensorlives.moc"
