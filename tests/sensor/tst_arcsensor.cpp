// The sensor client against the fake sensor on loopback, with a real data store.
#include "sensortestutil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QtTest>

namespace {

struct rig
{
    rig()
    {
        fake.setLive(false);
        fake.setEventPattern(0);
        fake.start();
        QDir(dir.path()).mkpath(QStringLiteral("session/KX507-0001-T-001"));
        store = std::make_unique<corvaneData>(dir.path() + QStringLiteral("/session/KX507-0001-T-001"),
                                              fake.serial(), QStringLiteral("Chamber"), fake.host(),
                                              QString::number(fake.port()));
        sensor = new arcSensor(fake.host(), fake.port());
        shortenWaits(*sensor);
    }
    ~rig() { delete sensor; }
    // Attaches the store when the client reports "Connected", as the session view does.
    void attachOnConnect()
    {
        QObject::connect(sensor, &arcSensor::statusUpdate, sensor, [this](const QString &s) {
            if (s == QLatin1String("Connected") && !sensor->getDataStore())
                sensor->setDataStore(store.get());
        });
    }
    // Waits until everything but at most six samples has been acknowledged.
    bool drained(int ms = 15000) { return ::drained(fake, *sensor, ms); }
    QStringList requestLog(int from = 0) const
    {
        QStringList out;
        const auto &r = fake.requests();
        for (int i = from; i < r.size(); ++i)
            out << (r[i].method == "POST" ? QStringLiteral("POST ") : QString()) + r[i].path.section('/', 1)
                       + (r[i].query.isEmpty() ? QString() : QLatin1Char('?') + r[i].query);
        return out;
    }

    QTemporaryDir dir;
    FakeSensor fake;
    std::unique_ptr<corvaneData> store;
    arcSensor *sensor = nullptr;
};

} // namespace

class tst_arcsensor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void urls_data();
    void urls();
    void downloadScript();
    void pollThreshold_data();
    void pollThreshold();
    void pollFollowsNewAddress();
    void waitsHoldTheQueue();
    void backlogAndLiveStream();
    void replyVariants_data();
    void replyVariants();
    void recoversFromFault_data();
    void recoversFromFault();
    void eventStartsOutOfStep_data();
    void eventStartsOutOfStep();
    void unusableItems_data();
    void unusableItems();
    void acknowledgementReplyUnreadable();
    void restartedSensor();
    void restartWithAnotherRecipe();
    void clockDriftIsNoRestart();
    void startRememberedByTheNextProgram();
    void storeRefusesSamples();
    void unsafeSerialRefused();
    void configuration_data();
    void configuration();
    void recipes();
    void triggerAndClear();
    void deletedFromItsOwnSignals();

private:
    QTemporaryDir settingsDir;
};

void tst_arcsensor::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_arcsensor"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void tst_arcsensor::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("databis");
    QTest::addColumn<int>("kind");
    QTest::newRow("frame in capitals") << "http://h:80/SERVICE/FRAME.CGI?clear_index=44" << false << int(MsgFrame);
    QTest::newRow("trigger is not events") << "http://h:80/service/eventtrigger.cgi?" << false << int(MsgEventTrigger);
    QTest::newRow("events") << "http://h:80/service/events.cgi?index=1&binary=1" << false << int(MsgEvents);
    QTest::newRow("pulsedata") << "http://h:80/service/pulsedata.cgi?index=0&limit=20" << false << int(MsgData);
    QTest::newRow("pulsedata after switch") << "http://h:80/service/pulsedata.cgi?" << true << int(MsgNone);
    QTest::newRow("databis after switch") << "http://h:80/service/databis.cgi?" << true << int(MsgData);
    QTest::newRow("connection error") << "ConnectionError" << false << int(MsgConnectionError);
    QTest::newRow("timeout error") << "TimeoutError" << false << int(MsgTimeoutError);
    QTest::newRow("unknown") << "http://h:80/index.html" << false << int(MsgNone);
}

void tst_arcsensor::urls()
{
    QFETCH(QString, url);
    QFETCH(bool, databis);
    QFETCH(int, kind);
    FakeSensor fake;
    fake.setPulseDataAvailable(false);
    QVERIFY(fake.start());
    arcSensor s(fake.host(), fake.port());
    if (databis) {
        // Switched by an error of the data service, for the life of the client.
        QSignalSpy states(&s, SIGNAL(stateChange(int)));
        s.setReplyTimeoutMs(300);
        QMetaObject::invokeMethod(&s, "processReplyError", Q_ARG(QByteArray, QByteArray()),
                                  Q_ARG(QUrl, s.buildRequestUrl(MsgData, QStringLiteral("index=0&limit=1"))));
        QCOMPARE(s.getDataServicePath(), QStringLiteral("service/databis.cgi"));
    }
    QCOMPARE(int(s.messageTypeOfUrl(QUrl(url))), kind);

    const QString get = s.buildRequestUrl(MsgInfo, QString()).toString();
    QCOMPARE(get, QStringLiteral("http://%1:%2/service/info.cgi?").arg(fake.host()).arg(fake.port()));
    QCOMPARE(s.buildPostUrl(MsgEventTrigger).toString(),
             QStringLiteral("http://%1:%2/service/eventtrigger.cgi?").arg(fake.host()).arg(fake.port()));
    QCOMPARE(s.buildRequestUrl(MsgEvents, QStringLiteral("index=3&binary=1")).query(),
             QStringLiteral("index=3&binary=1"));
    // Outside text never rewrites the URL's structure.
    s.setHost(QStringLiteral("evil.example/x?y"));
    QVERIFY(!s.buildRequestUrl(MsgInfo, QString()).isValid()
            || s.buildRequestUrl(MsgInfo, QString()).path() == QLatin1String("/service/info.cgi"));
}

void tst_arcsensor::downloadScript()
{
    rig r;
    r.fake.setEventPattern(20, 5); // events with samples 5 and 25
    r.fake.addSamples(45);
    r.attachOnConnect();
    QSignalSpy states(r.sensor, SIGNAL(stateChange(int)));
    QSignalSpy progress(r.sensor, SIGNAL(downloadStatus(int, int, int, int)));
    QSignalSpy status(r.sensor, SIGNAL(statusUpdate(QString)));
    QSignalSpy updates(r.sensor, SIGNAL(dataUpdated(qulonglong)));
    r.sensor->connectToSensor();
    QTRY_COMPARE(r.fake.clearIndexRequests(), 1);
    QTRY_COMPARE(r.sensor->getDownloadIndex(), quint64(0)); // the clear's reply resets the indices

    const QStringList expected = {"info.cgi",     "status.cgi",
                                  "config.cgi",   "recipe.cgi",
                                  "frame.cgi",    "events.cgi?index=0&binary=1",
                                  "events.cgi?index=1&binary=1", "pulsedata.cgi?index=0&limit=20",
                                  "pulsedata.cgi?index=20&limit=20", "pulsedata.cgi?index=40&limit=5",
                                  // the events are counted again, and the last sample
                                  // is shown still there, before the acknowledgement
                                  // (and the last event asked for once more, as a reply
                                  // may come from another index)
                                  "frame.cgi", "events.cgi?index=1&binary=1", "pulsedata.cgi?index=44&limit=20",
                                  "frame.cgi?clear_index=44"};
    QCOMPARE(r.requestLog().mid(0, expected.size()), expected);
    QCOMPARE(r.fake.maxConcurrentRequests(), 1);

    QList<int> stateValues;
    for (const auto &s : states)
        stateValues << s.at(0).toInt();
    QCOMPARE(stateValues, QList<int>({1, 2, 2, 2, 2, 2, 1}));
    QCOMPARE(progress.count(), 7);
    auto tuple = [&](int i) {
        return QList<int>{progress.at(i).at(0).toInt(), progress.at(i).at(1).toInt(), progress.at(i).at(2).toInt(),
                          progress.at(i).at(3).toInt()};
    };
    QCOMPARE(tuple(0), QList<int>({0, 45, 0, 2}));
    QCOMPARE(tuple(1), QList<int>({0, 45, 1, 2}));
    QCOMPARE(tuple(2), QList<int>({0, 45, 2, 2}));
    QCOMPARE(tuple(3), QList<int>({20, 45, 2, 2}));
    QCOMPARE(tuple(4), QList<int>({40, 45, 2, 2}));
    QCOMPARE(status.first().at(0).toString(), QStringLiteral("Connected"));

    // Every sample and event, at the sensor's time since its start plus its start.
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == 45, qPrintable(samples.summary()));
    const auto stored = storedSamples(*r.store);
    QCOMPARE(stored.first().time, r.sensor->getBootTimeUs());
    const qint64 bootError = qint64(r.sensor->getBootTimeUs()) - r.fake.bootWallMs() * 1000;
    QVERIFY2(bootError >= 0 && bootError <= 1100000, qPrintable(QString::number(bootError)));
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean() && events.stored == 2, qPrintable(events.summary()));
    QCOMPARE(storedEventStarts(*r.store).first(), r.sensor->getBootTimeUs() + quint64(r.fake.acknowledgedEvents().first().timeUs));
    QCOMPARE(updates.count(), 3);
    QCOMPARE(updates.first().at(0).toULongLong(), r.sensor->getBootTimeUs());
    QVERIFY(r.sensor->isConnected());
}

void tst_arcsensor::pollThreshold_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("withStore");
    QTest::addColumn<QString>("firstData");
    QTest::newRow("6 points: no download") << 6 << true << QString();
    QTest::newRow("7 points: one slice") << 7 << true << "pulsedata.cgi?index=0&limit=7";
    QTest::newRow("no store: never") << 100 << false << QString();
}

void tst_arcsensor::pollThreshold()
{
    QFETCH(int, points);
    QFETCH(bool, withStore);
    QFETCH(QString, firstData);
    rig r;
    r.sensor->setPollPeriodMs(40); // the poll without a store waits 120 ms
    r.fake.addSamples(points);
    if (withStore)
        r.attachOnConnect();
    const auto frames = [&r]() { return r.requestLog().filter(QStringLiteral("frame.cgi")).size(); };
    QElapsedTimer clock;
    clock.start();
    r.sensor->connectToSensor();
    if (withStore) {
        QTRY_VERIFY2(frames() > 10, qPrintable(QString::number(frames()))); // polled at once, again and again
    } else {
        QTRY_VERIFY2(frames() >= 2, qPrintable(QString::number(frames())));
        QTest::qWait(500); // no download starts
        // The poll pauses between frames.
        QVERIFY2(frames() <= clock.elapsed() / 120 + 2, qPrintable(QString::number(frames())));
        QCOMPARE(r.fake.clearIndexRequests(), 0);
    }
    QStringList data = r.requestLog().filter(QStringLiteral("pulsedata"));
    QCOMPARE(data.value(0), firstData);
}

void tst_arcsensor::pollFollowsNewAddress()
{
    // A sensor that moved to another address (the tile's stored address is
    // newer): after the reconnection every request goes there, the frame polls
    // included.
    rig r;
    r.attachOnConnect();
    r.sensor->connectToSensor();
    QTRY_VERIFY(r.requestLog().filter(QStringLiteral("frame.cgi")).size() > 3);
    FakeSensor moved;
    moved.setLive(false);
    moved.setEventPattern(0);
    QVERIFY(moved.start(r.fake.port(), QHostAddress(QStringLiteral("127.0.0.2"))));
    r.sensor->closeConnection();
    r.sensor->setHost(moved.host());
    const int before = r.fake.requests().size();
    r.sensor->connectToSensor();
    QTRY_VERIFY(moved.requests().size() > 5);
    // At most the request still waiting in the queue went to the old address.
    QVERIFY2(r.fake.requests().size() - before <= 1, qPrintable(r.requestLog(before).join(' ')));
    QStringList paths;
    for (const auto &q : moved.requests())
        paths << q.path;
    QVERIFY2(paths.contains(QStringLiteral("service/frame.cgi")), qPrintable(paths.join(' ')));
}

void tst_arcsensor::waitsHoldTheQueue()
{
    // Without a store the client always either waits (its queue held) or has a
    // request on its way, also when one wait leads straight into the next (the
    // pause after a not-found page, then the poll pause).
    rig r;
    r.sensor->setPollPeriodMs(20);
    r.fake.injectFault(FakeSensor::NotFoundPage, QStringLiteral("frame"), 1);
    SensorWorker *worker = r.sensor->findChild<SensorWorker *>();
    QVERIFY(worker);
    r.sensor->connectToSensor();
    QElapsedTimer t;
    t.start();
    int unheldIdle = 0;
    const auto frames = [&r]() { return r.requestLog().filter(QStringLiteral("frame.cgi")).size(); };
    while (t.elapsed() < 600 || (frames() < 3 && t.elapsed() < 10000)) {
        if (!worker->isHeld() && worker->isIdle() && worker->pendingRequests() == 0)
            ++unheldIdle;
        QTest::qWait(2);
    }
    QCOMPARE(unheldIdle, 0);
    QVERIFY2(frames() >= 3, qPrintable(QString::number(frames())));
    QCOMPARE(r.fake.requests().at(r.requestLog().indexOf(QStringLiteral("frame.cgi"))).fault,
             FakeSensor::NotFoundPage);
}

void tst_arcsensor::backlogAndLiveStream()
{
    rig r;
    r.fake.setEventPattern(37, 20);
    r.fake.setBacklog(1000); // fifty slices and 27 events wait
    r.fake.setLive(true);    // and ten more samples arrive every second
    r.attachOnConnect();
    r.sensor->connectToSensor();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() >= 1000, 20000);
    // Follow the live stream for a while, then let the sensor stop.
    QTest::qWait(1500);
    r.fake.setLive(false);
    QVERIFY(r.drained());
    QVERIFY(r.fake.acknowledgedSamples().size() >= 1010);
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean(), qPrintable(samples.summary()));
    QCOMPARE(samples.stored, samples.served);
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean() && events.stored >= 27, qPrintable(events.summary()));
    QCOMPARE(r.fake.maxConcurrentRequests(), 1);
    // The run tracker saw the recipe's runs (on for 5 s, off for 5 s).
    QVERIFY(!r.store->getRunsInInterval(0, std::numeric_limits<quint64>::max()).isEmpty());
}

void tst_arcsensor::replyVariants_data()
{
    QTest::addColumn<int>("variant");
    QTest::newRow("text events, quoted type") << 0;
    QTest::newRow("text events, plain type") << 1;
    QTest::newRow("old column names") << 2;
    QTest::newRow("no slot-2 or counter columns") << 3;
}

void tst_arcsensor::replyVariants()
{
    QFETCH(int, variant);
    rig r;
    r.fake.setEventPattern(10, 2);
    r.fake.setTextEvents(variant < 2, variant == 0);
    r.fake.setOldColumnNames(variant == 2);
    r.fake.setOptionalColumns(variant != 3);
    r.fake.addSamples(40);
    r.attachOnConnect();
    r.sensor->connectToSensor();
    QVERIFY(r.drained());
    const auto stored = storedSamples(*r.store);
    QCOMPARE(stored.size(), 40);
    if (variant == 3) {
        QCOMPARE(stored[5].slot2OnTime, 0);
        QCOMPARE(stored[5].eventCounts[0], 0);
        QCOMPARE(stored[5].pulseSlot1[1], r.fake.sample(5).slot1[1]);
    } else {
        const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), stored);
        QVERIFY2(samples.clean() && samples.stored == 40, qPrintable(samples.summary()));
    }
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean() && events.stored == 4, qPrintable(events.summary()));
}

void tst_arcsensor::recoversFromFault_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expect");
    QTest::newRow("data too slow") << int(FakeSensor::Slow) << "pulsedata" << "Reconnecting";
    QTest::newRow("clear index too slow") << int(FakeSensor::Slow) << "frame" << "Reconnecting";
    QTest::newRow("status too slow") << int(FakeSensor::Slow) << "status" << "Reconnecting";
    QTest::newRow("data truncated") << int(FakeSensor::Truncated) << "pulsedata" << "";
    QTest::newRow("event truncated") << int(FakeSensor::Truncated) << "events" << "";
    QTest::newRow("frame malformed") << int(FakeSensor::Malformed) << "frame" << "";
    QTest::newRow("data columns unequal") << int(FakeSensor::Malformed) << "pulsedata" << "";
    QTest::newRow("data 404: databis") << int(FakeSensor::HttpError404) << "pulsedata" << "databis";
    QTest::newRow("data not-found page") << int(FakeSensor::NotFoundPage) << "pulsedata" << "databis";
    QTest::newRow("frame 500") << int(FakeSensor::HttpError500) << "frame" << "state0";
    QTest::newRow("status 500") << int(FakeSensor::HttpError500) << "status" << "state0";
    QTest::newRow("events reset") << int(FakeSensor::Reset) << "events" << "state0";
    QTest::newRow("clear index reset") << int(FakeSensor::Reset) << "frame" << "state0";
    QTest::newRow("frame not-found page") << int(FakeSensor::NotFoundPage) << "frame" << "";
    QTest::newRow("unknown event type") << int(FakeSensor::UnknownEventType) << "events" << "skipped";
}

void tst_arcsensor::recoversFromFault()
{
    QFETCH(int, fault);
    QFETCH(QString, path);
    QFETCH(QString, expect);
    logCapture log;
    rig r;
    if (expect == QLatin1String("state0"))
        r.sensor->setReplyTimeoutMs(10000); // nothing times out here, on a loaded machine neither
    r.fake.setSlowDelayMs(600);
    r.fake.setEventPattern(9, 4);
    r.fake.addSamples(60);
    r.attachOnConnect();
    QSignalSpy states(r.sensor, SIGNAL(stateChange(int)));
    QSignalSpy status(r.sensor, SIGNAL(statusUpdate(QString)));
    // The status is asked for once per connection: break that request;
    // otherwise let the connection settle, then break the next request of that service.
    if (path == QLatin1String("status"))
        r.fake.injectFault(FakeSensor::Fault(fault), path, 1);
    r.sensor->connectToSensor();
    QTRY_VERIFY(r.sensor->getDataStore());
    if (path != QLatin1String("status"))
        r.fake.injectFault(FakeSensor::Fault(fault), path, 1);
    QTRY_VERIFY(r.fake.acknowledgedSamples().size() >= 60);
    r.fake.addSamples(40); // and the poll goes on
    QVERIFY(r.drained());
    QCOMPARE(r.fake.acknowledgedSamples().size(), 100);

    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == 100, qPrintable(samples.summary()));
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    if (expect == QLatin1String("skipped")) {
        // An event of an unknown type is counted as fetched and not stored.
        QCOMPARE(events.stored, events.served - 1);
        QVERIFY(log.lines().contains(QStringLiteral("Invalid event type received: E_XX")));
    } else {
        QVERIFY2(events.clean() && events.stored == 11, qPrintable(events.summary()));
    }
    QCOMPARE(r.fake.maxConcurrentRequests(), 1);
    if (expect == QLatin1String("Reconnecting"))
        QVERIFY(status.contains(QVariantList{QStringLiteral("Reconnecting")}));
    if (expect == QLatin1String("databis")) {
        QCOMPARE(r.sensor->getDataServicePath(), QStringLiteral("service/databis.cgi"));
        QVERIFY(!r.requestLog().filter(QStringLiteral("databis.cgi?index=")).isEmpty());
        QVERIFY(log.lines().contains(QStringLiteral(
            "arcSensor::replyError: data recieve error. Webservice service/pulsedata.cgi did not reply, probably "
            "because an old corvane is being used. Switching to alternative data webservice: service/databis.cgi")));
    }
    if (expect == QLatin1String("state0")) {
        // Told as disconnected while waiting, but the state was kept throughout.
        QVERIFY(states.contains(QVariantList{0}));
        QVERIFY(!status.contains(QVariantList{QStringLiteral("Reconnecting")}));
        QCOMPARE(r.sensor->getState(), int(StateConnected));
        QCOMPARE(states.last().at(0).toInt(), 1);
    }
}

void tst_arcsensor::eventStartsOutOfStep_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("shiftUs");
    // The store keeps one event per start: the second one goes a microsecond later.
    QTest::newRow("same start as the one before") << "E_ON" << qint64(0);
    QTest::newRow("earlier than the one before") << "E12" << qint64(-40000);
}

void tst_arcsensor::eventStartsOutOfStep()
{
    // An event that does not start after the one before makes the client check
    // the sensor's start, while the data slice of the same step is on its way:
    // that slice must be read with a known start, not skipped as old and then
    // acknowledged.
    QFETCH(QString, type);
    QFETCH(qint64, shiftUs);
    rig r;
    r.attachOnConnect();
    QSignalSpy skips(r.sensor, SIGNAL(itemsSkipped(int, int)));
    r.fake.addSamples(30);
    r.sensor->connectToSensor();
    QVERIFY(r.drained());
    r.fake.addSamples(30);
    r.fake.addEvent(40, QStringLiteral("E11"));
    r.fake.addEvent(42, type, r.fake.allEvents().first().timeUs + shiftUs);
    QVERIFY(r.drained());

    QCOMPARE(r.fake.acknowledgedSamples().size(), 60);
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == 60, qPrintable(samples.summary()));
    QCOMPARE(r.fake.acknowledgedEvents().size(), 2);
    const QVector<quint64> starts = storedEventStarts(*r.store);
    QCOMPARE(starts.size(), 2);
    if (shiftUs == 0)
        QCOMPARE(starts[1], starts[0] + 1);
    QCOMPARE(r.sensor->getSkippedEvents(), 0);
    QCOMPARE(skips.count(), 0);
}

void tst_arcsensor::unusableItems_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("extraPoints");
    QTest::addColumn<int>("extraEvents");
    QTest::addColumn<int>("skippedSamples");
    QTest::addColumn<int>("skippedEvents");
    QTest::newRow("frame: far more events than wait") << int(FakeSensor::NoFault) << QString() << 0 << 100000 << 0 << 0;
    QTest::newRow("frame: far more points than wait") << int(FakeSensor::NoFault) << QString() << 100000 << 0 << 0 << 0;
    QTest::newRow("binary event truncated") << int(FakeSensor::Truncated) << "events.cgi?index=2&" << 0 << 0 << 0 << 1;
    QTest::newRow("text event without type") << int(FakeSensor::MissingEventType) << "events.cgi?index=2&" << 0 << 0
                                             << 0 << 1;
    QTest::newRow("event page missing") << int(FakeSensor::NotFoundPage) << "events.cgi?index=2&" << 0 << 0 << 0 << 1;
    // Narrowed down to the one sample that the fault hits.
    QTest::newRow("data slice unreadable") << int(FakeSensor::Malformed) << "?index=20&" << 0 << 0 << 1 << 0;
}

void tst_arcsensor::unusableItems()
{
    // A reply that stays unreadable never stalls the sensor: a few tries (three
    // here), each after a wait, then the item is skipped, told and counted
    // once the item after it reads; a count beyond what the sensor holds ends
    // the download with what was fetched.
    QFETCH(int, fault);
    QFETCH(QString, item);
    QFETCH(int, extraPoints);
    QFETCH(int, extraEvents);
    QFETCH(int, skippedSamples);
    QFETCH(int, skippedEvents);
    logCapture log;
    rig r;
    r.sensor->setReconnectDelayMs(100);
    r.sensor->setUnreadableAllowance(3, 20, 0);
    r.fake.setEventPattern(10, 5);
    r.fake.addSamples(60);
    r.fake.setFrameCountsExtra(extraPoints, extraEvents);
    if (fault != FakeSensor::NoFault)
        r.fake.injectFault(FakeSensor::Fault(fault), item, 1000000);
    r.attachOnConnect();
    QSignalSpy skips(r.sensor, SIGNAL(itemsSkipped(int, int)));
    r.sensor->connectToSensor();
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.acknowledgedSamples().size() == 60 && r.fake.acknowledgedEvents().size() == 6,
                             15000);
    QTest::qWait(600); // and the poll goes on

    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.duplicated == 0 && samples.misplaced == 0 && samples.valueErrors == 0
                 && samples.lost == skippedSamples,
             qPrintable(samples.summary()));
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.duplicated == 0 && events.lost == skippedEvents, qPrintable(events.summary()));
    QCOMPARE(r.sensor->getSkippedSamples(), skippedSamples);
    QCOMPARE(r.sensor->getSkippedEvents(), skippedEvents);
    QCOMPARE(skips.count(), skippedSamples + skippedEvents > 0 ? 1 : 0);
    if (skippedEvents)
        QVERIFY(!log.lines().filter(QStringLiteral("KX507-0001-T-001 at 127.0.0.1: skipped event 2")).isEmpty());
    if (skippedSamples)
        QVERIFY(!log.lines().filter(QStringLiteral("KX507-0001-T-001 at 127.0.0.1: skipped 1 sample at index 20"))
                     .isEmpty());

    // No request loop: between two connections (info requests) the same item
    // is asked for at most three times, and the one after a skipped item once
    // more (an acknowledgement renumbers them); the event after a skipped
    // event is read again before each try of it, once more; a try of an
    // item asked for again is two requests in a row. Where the count
    // says more events wait than there are, the end of the events is believed
    // only when three downloads in a row end at the same event: three times
    // as often.
    const int bound = extraEvents > 0 ? 12 : skippedEvents + skippedSamples > 0 ? 9 : 4;
    QHash<QString, int> asked;
    int most = 0;
    for (const auto &req : r.fake.requests()) {
        if (req.path.endsWith(QLatin1String("info.cgi")) || req.query.startsWith(QLatin1String("clear_index")))
            asked.clear();
        else if (req.query.startsWith(QLatin1String("index=")))
            most = qMax(most, ++asked[req.query]);
    }
    QVERIFY2(most <= bound, qPrintable(QString::number(most)));
}

void tst_arcsensor::acknowledgementReplyUnreadable()
{
    // The sensor takes the acknowledgement, but its reply cannot be read; by
    // then new samples wait, with events. The counts of the frame before the
    // acknowledgement must not drive the next download: it would take the new
    // samples and acknowledge them without their events.
    rig r;
    r.fake.addSamples(20);
    r.fake.injectFault(FakeSensor::Truncated, QStringLiteral("clear_index"), 1);
    bool added = false;
    QObject::connect(&r.fake, &FakeSensor::requestServed, &r.fake, [&]() {
        if (r.fake.clearIndexRequests() == 1 && !added) {
            added = true;
            r.fake.setEventPattern(5, 2);
            r.fake.addSamples(20);
        }
    });
    r.attachOnConnect();
    r.sensor->connectToSensor();
    QVERIFY(r.drained());
    QVERIFY(added);
    QCOMPARE(r.fake.acknowledgedSamples().size(), 40);
    QCOMPARE(r.fake.acknowledgedEvents().size(), 4);
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean() && events.stored == 4, qPrintable(events.summary()));
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == 40, qPrintable(samples.summary()));
}

void tst_arcsensor::restartedSensor()
{
    rig r;
    r.fake.setSlowDelayMs(600);
    r.fake.setEventPattern(13, 3);
    r.fake.setBacklog(200);
    r.fake.setLive(true);
    r.attachOnConnect();
    // Mid-download the sensor restarts: what the client was fetching is gone.
    QObject::connect(r.sensor, &arcSensor::downloadStatus, r.sensor, [&r](int index) {
        if (index == 100 && r.fake.restarts() == 0)
            r.fake.restart();
    });
    r.sensor->connectToSensor();
    QTRY_COMPARE(r.fake.restarts(), 1);
    QTest::qWait(2000);
    QVERIFY(r.drained());
    const quint64 firstBoot = r.sensor->getBootTimeUs();
    QVERIFY(qAbs(qint64(firstBoot) - r.fake.bootWallMs() * 1000) < 1100000);

    // A restart noticed only through a time-out: new uptime, new time base.
    r.fake.injectFault(FakeSensor::Slow, QStringLiteral("frame"), 1);
    r.fake.restart();
    QTest::qWait(1500);
    r.fake.setLive(false);
    QVERIFY(r.drained());
    QVERIFY(r.sensor->getBootTimeUs() > firstBoot + 1500000);
    QCOMPARE(r.fake.restarts(), 2);

    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean(), qPrintable(samples.summary()));
    QCOMPARE(samples.stored, samples.served);
    // The first run's first hundred samples were stored before it restarted,
    // though never acknowledged; then two runs were followed live.
    QVERIFY(samples.served >= 20);
    QVERIFY(storedSamples(*r.store).size() >= samples.served + 100);
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean(), qPrintable(events.summary()));
}

void tst_arcsensor::restartWithAnotherRecipe()
{
    rig r;
    r.fake.setBacklog(300); // running for 30 s
    r.attachOnConnect();
    QSignalSpy recipes(r.sensor, SIGNAL(recipeUpdated()));
    QSignalSpy configs(r.sensor, SIGNAL(configUpdated()));
    r.sensor->connectToSensor();
    QVERIFY(r.drained());
    QCOMPARE(r.sensor->getRecipe().name(), QStringLiteral("FakeRecipe"));
    QCOMPARE(r.sensor->getConfiguration().refreshRate, 100);
    const int recipesBefore = recipes.count();
    const int configsBefore = configs.count();

    // The sensor restarts with another recipe and configuration.
    r.fake.setRecipe(QStringLiteral("AfterRestart"), {{QStringLiteral("Only"), 4, 13560000}});
    r.fake.setConfigValue(QStringLiteral("refresh_rate"), 250);
    r.fake.restart();
    r.fake.addSamples(30);
    QTRY_COMPARE(r.sensor->getRecipe().name(), QStringLiteral("AfterRestart"));
    QTRY_COMPARE(r.sensor->getConfiguration().refreshRate, 250);
    QVERIFY(recipes.count() > recipesBefore);
    QVERIFY(configs.count() > configsBefore);
    Recipe inStore;
    QVERIFY(r.store->getRecipe(inStore));
    QCOMPARE(inStore.name(), QStringLiteral("AfterRestart"));
    sensorConfiguration configInStore;
    QVERIFY(r.store->getCurrentConfiguration(configInStore));
    QCOMPARE(configInStore.refreshRate, 250);
    QVERIFY(r.drained());
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == 330, qPrintable(samples.summary()));
}

void tst_arcsensor::clockDriftIsNoRestart()
{
    // Ten hours into a run the sensor's clock has fallen 4 s behind the PC's;
    // a reconnection in the middle of a download then resumes where it
    // stopped, in the same time base, and stores nothing twice.
    rig r;
    r.fake.addSamples(100);
    r.attachOnConnect();
    bool drifted = false;
    QObject::connect(r.sensor, &arcSensor::downloadStatus, r.sensor, [&](int index) {
        if (index != 40 || drifted)
            return;
        drifted = true;
        const qint64 tenHoursS = 36000;
        r.sensor->setClockOffsetMs(tenHoursS * 1000);
        r.fake.setUptimeOverride('"' + QByteArray::number(r.fake.uptimeSeconds() + tenHoursS - 4) + '"');
        r.fake.injectFault(FakeSensor::Slow, QStringLiteral("pulsedata"), 1); // the slice just queued
    });
    QSignalSpy status(r.sensor, SIGNAL(statusUpdate(QString)));
    r.sensor->connectToSensor();
    QVERIFY(r.drained());
    QVERIFY(drifted);
    QVERIFY(status.contains(QVariantList{QStringLiteral("Reconnecting")}));
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == 100, qPrintable(samples.summary()));
    QCOMPARE(storedSamples(*r.store).size(), 100);
    QCOMPARE(storedSamples(*r.store).first().time, r.sensor->getBootTimeUs());
}

void tst_arcsensor::startRememberedByTheNextProgram()
{
    // The program ends (killed) with samples in the store that the sensor was
    // never told were taken. The next program's client, on the same store,
    // gets them again: they are not stored twice, and the sensor's run keeps
    // one time base, though the start derived from the uptime may differ.
    rig r;
    r.fake.setEventPattern(4, 1);
    r.fake.addSamples(45);
    r.fake.injectFault(FakeSensor::NeverAnswer, QStringLiteral("clear_index"), 1000000);
    r.sensor->setRememberStart(true);
    r.attachOnConnect();
    r.sensor->connectToSensor();
    QTRY_COMPARE(storedSamples(*r.store).size(), 45);
    QTRY_COMPARE(storedEventStarts(*r.store).size(), 11);
    delete r.sensor;
    QCOMPARE(r.fake.acknowledgedSamples().size(), 0);
    r.fake.clearFaults();
    // The sensor makes the next samples as its clock reaches them.
    QTRY_VERIFY_WITH_TIMEOUT(r.fake.uptimeSeconds() * 1000 >= 64 * r.fake.samplePeriodMs(), 15000);
    r.fake.addSamples(20);

    r.sensor = new arcSensor(r.fake.host(), r.fake.port());
    shortenWaits(*r.sensor);
    r.sensor->setRememberStart(true);
    r.attachOnConnect();
    const int before = r.fake.requests().size();
    r.sensor->connectToSensor();
    QVERIFY(r.drained());
    QCOMPARE(r.fake.acknowledgedSamples().size(), 65);
    // The start is read once, and checked once when the samples look old; the
    // events fetched meanwhile do not make every slice check it again.
    const int statusReads = r.requestLog(before).filter(QStringLiteral("status.cgi")).size();
    QVERIFY2(statusReads <= 3, qPrintable(QString::number(statusReads)));
    const storeCheck samples = checkSamples(r.fake.acknowledgedSamples(), storedSamples(*r.store));
    QVERIFY2(samples.clean() && samples.stored == 65, qPrintable(samples.summary()));
    QCOMPARE(storedSamples(*r.store).size(), 65);
    const storeCheck events = checkEvents(r.fake.acknowledgedEvents(), storedEvents(*r.store));
    QVERIFY2(events.clean() && events.stored == 16, qPrintable(events.summary()));
    QCOMPARE(r.sensor->getSkippedEvents(), 0);
}

namespace {

// A store that refuses the first batches of samples it is given.
class refusingStore : public corvaneData
{
public:
    using corvaneData::corvaneData;
    bool addData(const QVector<DataTransaction> &samples) override
    {
        if (refusals > 0) {
            --refusals;
            return false;
        }
        return corvaneData::addData(samples);
    }
    int refusals = 4;
};

} // namespace

void tst_arcsensor::storeRefusesSamples()
{
    FakeSensor fake;
    fake.setLive(false);
    fake.setEventPattern(0);
    QVERIFY(fake.start());
    QTemporaryDir dir;
    refusingStore store(dir.path(), fake.serial(), QStringLiteral("C"), fake.host(), QString::number(fake.port()));
    arcSensor sensor(fake.host(), fake.port());
    shortenWaits(sensor);
    fake.addSamples(30);
    QObject::connect(&sensor, &arcSensor::statusUpdate, &sensor, [&](const QString &s) {
        if (s == QLatin1String("Connected"))
            sensor.setDataStore(&store);
    });
    sensor.connectToSensor();
    QTRY_COMPARE(fake.acknowledgedSamples().size(), 30);
    QCOMPARE(store.refusals, 0);
    const storeCheck c = checkSamples(fake.acknowledgedSamples(), storedSamples(store));
    QVERIFY2(c.clean() && c.stored == 30, qPrintable(c.summary()));
    // The refused slice was asked for again, not acknowledged.
    int firstSlice = 0;
    for (const auto &req : fake.requests())
        firstSlice += req.query == QLatin1String("index=0&limit=20");
    QCOMPARE(firstSlice, 5);
}

void tst_arcsensor::unsafeSerialRefused()
{
    scriptedPrompt prompt;
    rig r;
    r.sensor->setReplyTimeoutMs(10000); // nothing times out here, on a loaded machine neither
    r.fake.setSerial(QStringLiteral("../../etc"));
    QSignalSpy states(r.sensor, SIGNAL(stateChange(int)));
    QSignalSpy status(r.sensor, SIGNAL(statusUpdate(QString)));
    r.sensor->connectToSensor();
    QTRY_COMPARE(prompt.titles.size(), 1);
    QCOMPARE(prompt.titles.first(), QStringLiteral("Invalid Sensor Serial Number"));
    QVERIFY(prompt.texts.first().contains(QStringLiteral("\"../../etc\"")));
    QTest::qWait(100);
    QVERIFY(!r.sensor->isConnected());
    QCOMPARE(states.count(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(r.fake.requests().size(), 1);
}

void tst_arcsensor::configuration_data()
{
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("sent");
    QTest::newRow("factor 0.02") << 10.0 << 0.02 << 500.0;
    QTest::newRow("factor 0.05") << 10.0 << 0.05 << 200.0;
    QTest::newRow("8 V at 0.02") << 8.0 << 0.02 << 400.0;
}

void tst_arcsensor::configuration()
{
    QFETCH(double, threshold);
    QFETCH(double, factor);
    QFETCH(double, sent);
    rig r;
    r.attachOnConnect();
    QSignalSpy configs(r.sensor, SIGNAL(configUpdated()));
    r.sensor->connectToSensor();
    QTRY_COMPARE(configs.count(), 1);
    // The sensor's own 500 at factor 0.02 is 10 V.
    QCOMPARE(r.sensor->getConfiguration().signalBaseThreshold, 10.0);

    sensorConfiguration c;
    c.setDefaults();
    c.signalBaseThreshold = threshold;
    c.voltageFactor = factor;
    c.refreshRate = 250;
    QVERIFY(r.sensor->sendConfig(c));
    QTRY_COMPARE(configs.count(), 2);
    const FakeSensor::Request post = r.fake.requests().at(r.requestLog().indexOf(QStringLiteral("POST config.cgi")));
    QCOMPARE(post.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(post.body).object();
    QCOMPARE(body.value(QStringLiteral("signal_base_threshold")).toDouble(), sent);
    QVERIFY(body.contains(QStringLiteral("signalLock")));
    // The echo is read back in volts, by client and store alike.
    QCOMPARE(r.sensor->getConfiguration().signalBaseThreshold, threshold);
    QCOMPARE(r.sensor->getConfiguration().refreshRate, 250);
    sensorConfiguration inStore;
    r.store->getCurrentConfiguration(inStore);
    QCOMPARE(inStore.signalBaseThreshold, threshold);

    // A fresh client of that sensor gets the same threshold.
    arcSensor fresh(r.fake.host(), r.fake.port());
    shortenWaits(fresh);
    QSignalSpy freshConfigs(&fresh, SIGNAL(configUpdated()));
    fresh.connectToSensor();
    QTRY_VERIFY(fresh.isConnected());
    QVERIFY(fresh.setDataStore(r.store.get()));
    QVERIFY(!fresh.setDataStore(r.store.get()));
    QTRY_COMPARE(freshConfigs.count(), 1);
    QCOMPARE(fresh.getConfiguration().signalBaseThreshold, threshold);

    // A voltage factor of 0 cannot convert the threshold: nothing is sent.
    const int before = r.fake.requests().size();
    c.voltageFactor = 0;
    QVERIFY(!r.sensor->sendConfig(c));
    QTest::qWait(50);
    QCOMPARE(r.requestLog(before).filter(QStringLiteral("POST")).size(), 0);
}

void tst_arcsensor::recipes()
{
    scriptedPrompt prompt;
    rig r;
    r.sensor->setReplyTimeoutMs(10000); // nothing times out here, on a loaded machine neither
    r.attachOnConnect();
    QSignalSpy recipeSignals(r.sensor, SIGNAL(recipeUpdated()));
    r.sensor->connectToSensor();
    QTRY_COMPARE(recipeSignals.count(), 1);
    QCOMPARE(r.sensor->getRecipe().name(), QStringLiteral("FakeRecipe"));
    Recipe inStore;
    QVERIFY(r.store->getRecipe(inStore));
    QCOMPARE(inStore.numberOfSteps(), 2);
    const QString recipesDir = r.dir.path() + QStringLiteral("/session/Recipes");
    QVERIFY(QFile::exists(recipesDir + QStringLiteral("/FakeRecipe.recipe")));

    // Limits of the info reply: 13 to 14 MHz, both allowed.
    Recipe upload;
    upload.setDefault(1);
    upload.setName(QStringLiteral("../../outside"));
    upload.setFrequency(0, 14000001);
    QVERIFY(!r.sensor->sendRecipe(upload));
    QCOMPARE(prompt.titles, QStringList({"Incorrect Frequency"}));
    QCOMPARE(prompt.texts.first(), QStringLiteral("One or more of the steps in the recipe has a frequency outside of "
                                                  "the sensors range. The sensors frequency range is between "
                                                  "13000000 Hz and 14000000 Hz"));
    QCOMPARE(r.sensor->getRecipe().name(), QStringLiteral("FakeRecipe"));

    upload.setFrequency(0, 14000000);
    QVERIFY(r.sensor->sendRecipe(upload));
    QTRY_COMPARE(recipeSignals.count(), 2);
    QCOMPARE(r.fake.recipeName(), QStringLiteral("../../outside"));
    // Kept and used, but its name never becomes a path.
    QVERIFY(r.store->getRecipe(inStore));
    QCOMPARE(inStore.name(), QStringLiteral("../../outside"));
    QVERIFY(!QFile::exists(r.dir.path() + QStringLiteral("/outside.recipe")));
    QVERIFY(!QFile::exists(QDir(recipesDir).absoluteFilePath(QStringLiteral("../../outside.recipe"))));
    QCOMPARE(QDir(recipesDir).entryList(QDir::Files), QStringList({"FakeRecipe.recipe"}));

    // A recipe service error gives the default recipe; the store keeps its own.
    r.fake.injectFault(FakeSensor::HttpError500, QStringLiteral("recipe"));
    upload.setName(QStringLiteral("Second"));
    QVERIFY(r.sensor->sendRecipe(upload));
    QTRY_COMPARE(recipeSignals.count(), 3);
    QVERIFY(r.sensor->getRecipe().isDefault());
    QVERIFY(r.store->getRecipe(inStore));
    QCOMPARE(inStore.name(), QStringLiteral("../../outside"));
}

void tst_arcsensor::triggerAndClear()
{
    logCapture log;
    rig r;
    r.attachOnConnect();
    // Queued while disconnected, sent after the connection.
    QVERIFY(r.sensor->sendEventTrigger());
    r.sensor->connectToSensor();
    QTRY_VERIFY(!r.fake.lastTriggerBody().isEmpty());
    QCOMPARE(r.fake.lastTriggerBody(), QByteArray("{\r\n\"trigger\":\"SNAP\"\r\n}"));
    QCOMPARE(r.fake.lastTriggerBody().size(), 22);
    QCOMPARE(r.requestLog().first(), QStringLiteral("POST eventtrigger.cgi"));

    // The snapshot is stored with the next download.
    QTRY_VERIFY(r.sensor->getDataStore());
    r.fake.addSamples(10);
    QVERIFY(r.drained());
    QCOMPARE(r.fake.acknowledgedEvents().size(), 1);
    QCOMPARE(r.fake.acknowledgedEvents().first().typeName, QStringLiteral("SNAP"));
    QCOMPARE(storedEventStarts(*r.store).size(), 1);

    // In the connected state clearing does nothing.
    r.sensor->clearData();
    QCOMPARE(r.sensor->getDownloadIndex(), quint64(0));

    // During a download it skips the rest: acknowledged, not stored.
    r.fake.addSamples(45);
    const int before = r.fake.requests().size();
    QObject::connect(r.sensor, &arcSensor::dataUpdated, r.sensor, [&r]() { r.sensor->clearData(); });
    QTRY_COMPARE(r.fake.clearIndexRequests(), 2);
    QVERIFY(r.requestLog(before).contains(QStringLiteral("frame.cgi?clear_index=44")));
    QVERIFY(log.lines().contains(QStringLiteral("arcSensor::clearData: cleared remaining 20/45 data points")));
    QCOMPARE(r.requestLog(before).filter(QStringLiteral("pulsedata")).size(), 1);
    QCOMPARE(storedSamples(*r.store).size(), 10 + 20);
    QCOMPARE(r.fake.acknowledgedSamples().size(), 10 + 45);
}

void tst_arcsensor::deletedFromItsOwnSignals()
{
    // The registry deletes a client from inside its signals (deferred), and a
    // client deleted while it waits to retry simply never retries.
    for (int variant = 0; variant < 3; ++variant) {
        FakeSensor fake;
        QVERIFY(fake.start());
        QPointer<arcSensor> s = new arcSensor(fake.host(), fake.port());
        shortenWaits(*s);
        if (variant == 0) {
            QObject::connect(s, &arcSensor::statusUpdate, s, [s]() { s->deleteLater(); });
        } else if (variant == 1) {
            QObject::connect(s, &arcSensor::stateChange, s, [s]() { delete s.data(); });
        } else {
            s->setReconnectDelayMs(10000);
            fake.injectFault(FakeSensor::HttpError500, QStringLiteral("info"));
            QSignalSpy states(s, SIGNAL(stateChange(int)));
            s->connectToSensor();
            QTRY_COMPARE(states.count(), 1); // now waiting 10 s
            QTimer::singleShot(0, s, [s]() { delete s.data(); });
        }
        if (variant != 2)
            s->connectToSensor();
        QTRY_VERIFY(s.isNull());
        QTest::qWait(50);
    }
}

QTEST_MAIN(tst_arcsensor)
#include "tst_arcsensor.moc"
