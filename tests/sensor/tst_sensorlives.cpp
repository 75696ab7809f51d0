// Events that share a start, against the fake sensor on loopback with a real
// data store.
#include "sensortestutil.h"

#include <QDir>
#include <QSettings>
#include <QtTest>

namespace {

const QString serial = QStringLiteral("KX507-0001-T-001");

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
    bool drained(int ms = 20000)
    {
        return QTest::qWaitFor(
            [this]() {
                return fake.waitingSamples() <= 6 && fake.waitingEvents() == 0
                       && sensor->getState() == StateConnected && sensor->getDownloadIndex() == 0
                       && sensor->getEventsFetched() == 0;
            },
            ms);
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
