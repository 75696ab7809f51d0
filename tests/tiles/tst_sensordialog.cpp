// The connection dialog and sensor registry against the fake sensor on loopback.
#include "SensorDialog.h"
#include "corvaneData.h"
#include "dataObjectWidget.h"
#include "discoveryportstestutil.h"
#include "sensorDiscovery.h"
#include "tilestestutil.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

using namespace tilestest;

namespace {

const QString busyStyle = QStringLiteral("background-color: #EDE5B4;");

QStringList repeated(int n, const char *text)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString::fromLatin1(text);
    return out;
}

// A dialog under test whose message boxes are answered by boxScript and whose sensors run on short
// waits. The widgets are reached by object name, so the tests need no access to the dialog's
// members.
struct dialogFixture
{
    SensorDialog dialog;
    boxScript boxes;

    dialogFixture()
    {
        dialog.setMessageBoxRunner([this](QMessageBox &box) { return boxes.run(box); });
        dialog.setSensorSetup([](arcSensor *s) { shortenWaits(s); });
    }
    // Finds a widget by object name and type, and gives null when either does not match. The
    // helpers below use the result unchecked, so a widget renamed in the dialog has to be renamed
    // here too.
    template <typename T>
    T *child(const char *name) { return dialog.findChild<T *>(QLatin1String(name)); }
    QString status() { return child<QLabel>("sensorStatus")->text(); }
    QString statusStyle() { return child<QLabel>("sensorStatus")->styleSheet(); }
    void type(const QString &address, quint16 port)
    {
        child<QLineEdit>("sensorAddress")->setText(address);
        child<QLineEdit>("sensorPort")->setText(QString::number(port));
    }
    void click(const char *button) { child<QPushButton>(button)->click(); }
    // Discovery asks one loopback port only, with short ticks.
    void discoverOn(quint16 port)
    {
        sensorDiscovery::target t;
        t.sourceIPv4 = 0x7F000001;
        t.destination = QHostAddress(QHostAddress::LocalHost);
        t.port = port;
        dialog.discovery()->setTargets({t});
        dialog.discovery()->setTickIntervalMs(20);
    }
};

// An address where no sensor answers.
enum deadEnd { ClosedPort, SilentListener, ServerError, ConnectionReset };

// Opens one of the dead ends and keeps its sockets as members, so the address stays in the same
// state until the test is over. port is valid only after open() gave true.
struct deadAddress
{
    quint16 port = 0;
    QTcpServer silent; // takes connections and never reads or answers
    FakeSensor fake;

    bool open(deadEnd kind)
    {
        switch (kind) {
        case ClosedPort: {
            // The system picks a free port, and probe closes it on leaving this block. Nothing
            // listens there afterwards, so a connection is refused.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost))
                return false;
            port = probe.serverPort();
            return true;
        }
        case SilentListener:
            // Taking the connections keeps them open as children of the server, where nobody reads
            // them: the client gets a connection but no reply. nextPendingConnection gives null
            // once the queue is empty, which ends the loop.
            QObject::connect(&silent, &QTcpServer::newConnection, &silent, [this]() {
                while (silent.nextPendingConnection()) {
                }
            });
            if (!silent.listen(QHostAddress::LocalHost))
                return false;
            port = silent.serverPort();
            return true;
        case ServerError:
        case ConnectionReset:
            // The fault is set before start(), so the first request already meets it, and its
            // count is far above the handful of requests a test makes, so it does not run out.
            fake.injectFault(kind == ServerError ? FakeSensor::HttpError500 : FakeSensor::Reset, QString(), 1000000);
            if (!fake.start())
                return false;
            port = fake.port();
            return true;
        }
        return false;
    }
};

// A tile on a store of the session, with the registry's sensor of its serial.
struct tileSet
{
    // The name matters: connectAllOrderAddressAndColours stores addresses under
    // connectionSettings/S/ and names S as the current session.
    sessionFolder folder{QStringLiteral("S")};
    QVector<dataObjectWidget *> tiles;

    // Runs before the member folder is destroyed, so the tiles go while the stores they were built
    // on still exist.
    ~tileSet() { qDeleteAll(tiles); }
    // The sensor has to be registered before the tile is built, because the tile takes
    // currentSensor(), which is the one registered last. The same host and port go to the store
    // and to the registry.
    dataObjectWidget *add(SensorDialog &dialog, const QString &serial, const QString &host, quint16 port)
    {
        corvaneData *store = folder.session->addSensor(serial, QStringLiteral("Default"), host, QString::number(port));
        dialog.registerSensor(serial, host, QString::number(port));
        auto *tile = new dataObjectWidget(store, false, dialog.currentSensor());
        tiles << tile;
        return tile;
    }
};

} // namespace

// Each test builds the dialog and the fakes it needs, so none relies on what another left behind.
// Qt Test calls initTestCase once at the start, init before every test and every data row, and
// each _data slot before the test of the same name.
class tst_sensordialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void formAtStart();
    void connectByAddressAndAccept();
    void alreadyConnected();
    void acceptRefusesUnsafeSerial();
    void newConnectionTimesOut();
    void failedTriesEndTheAttempt_data();
    void failedTriesEndTheAttempt();
    void statusCounterTable_data();
    void statusCounterTable();
    void reconnectSameSerial();
    void reconnectWrongSerial();
    void reconnectTimeoutRetryAndCancel();
    void reconnectRefusedSerial_data();
    void reconnectRefusedSerial();
    void connectAllOrderAddressAndColours();
    void connectAllSkipsDestroyedTile();
    void connectAllEndsOnCancel();
    void registryEdges();
    void discoveryListsAndSelects();
    void discoveryWithoutFreePort();
    void discoveryWithoutAnswer();
    void ipConfigProgram();

private:
    QTemporaryDir settingsDir;
};

void tst_sensordialog::initTestCase()
{
    isolateSettings(settingsDir.path(), "tst_sensordialog");
}

// A dialog takes its start values from the settings, so the address that connectByAddressAndAccept
// saves would otherwise show up in later tests.
void tst_sensordialog::init()
{
    clearSettings();
}

void tst_sensordialog::formAtStart()
{
    // Stored before the fixture is built, because the dialog fills its address field on
    // construction. Chamber and port are not stored, so they show Default and 80.
    setSetting("connectionSettings/sensorIP", "10.1.2.3");
    dialogFixture f;
    QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Sensor Information"));
    QVERIFY(!(f.dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(f.dialog.minimumSize(), QSize(400, 350));
    QCOMPARE(f.dialog.maximumSize(), QSize(400, 600));
    QCOMPARE(f.status(), QStringLiteral("- - -"));
    QCOMPARE(f.statusStyle(), QStringLiteral("background-color: #F0F0F0;"));
    QVERIFY(!f.child<QPushButton>("accept")->isEnabled());
    QVERIFY(f.child<QTableWidget>("sensorTable")->isHidden());
    QCOMPARE(f.child<QLineEdit>("sensorAddress")->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(f.child<QLineEdit>("chamber")->text(), QStringLiteral("Default"));
    QCOMPARE(f.child<QLineEdit>("sensorPort")->text(), QStringLiteral("80"));
    QCOMPARE(f.child<QTableWidget>("sensorTable")->horizontalHeaderItem(1)->text(),
             QStringLiteral("Network IP address"));
}

// Follows one sensor through the whole dialog: Connect creates a pending sensor, its serial
// appears once it is connected, and Ok moves it to the registry and makes it the current one. The
// form then goes back to its start state, with address and chamber kept in the settings.
void tst_sensordialog::connectByAddressAndAccept()
{
    FakeSensor fake;
    QVERIFY(fake.start());
    dialogFixture f;
    f.dialog.show();
    f.type(fake.host(), fake.port());
    f.child<QLineEdit>("chamber")->setText(QStringLiteral("CH-7"));
    QCOMPARE(f.dialog.getChamberId(), QStringLiteral("CH-7"));

    f.click("connectSensor");
    QVERIFY(f.dialog.getPendingSensor());
    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("Connected"), 5000);
    QCOMPARE(f.statusStyle(), QStringLiteral("background-color: #ACE8DC;"));
    QCOMPARE(f.child<QLabel>("sensorSerial")->text(), fake.serial());
    QVERIFY(f.child<QPushButton>("accept")->isEnabled());

    f.click("accept");
    QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
    QVERIFY(!f.dialog.isVisible());
    QCOMPARE(f.dialog.registeredSerials(), QStringList{fake.serial()});
    QCOMPARE(f.dialog.getCurrentSerial(), fake.serial());
    QVERIFY(f.dialog.currentSensor());
    QVERIFY(f.dialog.currentSensor()->isConnected());
    QVERIFY(!f.dialog.getPendingSensor());
    QCOMPARE(f.status(), QStringLiteral("- - -"));
    QCOMPARE(setting("connectionSettings/sensorIP").toString(), fake.host());
    QCOMPARE(setting("connectionSettings/chamberID").toString(), QStringLiteral("CH-7"));
    QVERIFY(f.boxes.boxes.isEmpty());
}

// A duplicate is caught at two points: by address when Connect is pressed, and by serial when Ok
// is pressed, since the serial is known only after connecting.
void tst_sensordialog::alreadyConnected()
{
    FakeSensor first;
    QVERIFY(first.start());
    // The same serial at another loopback address.
    FakeSensor twin;
    // Both fakes keep the default serial and differ in address only, so the address check lets
    // this one through and the duplicate shows on Ok.
    QVERIFY(twin.start(0, QHostAddress(QStringLiteral("127.0.0.2"))));
    dialogFixture f;
    f.dialog.registerSensor(first.serial(), first.host(), QString::number(first.port()));

    // "Connect" to an address that a registered sensor has: nothing starts.
    f.type(first.host(), first.port());
    f.click("connectSensor");
    QCOMPARE(f.boxes.boxes.size(), 1);
    const boxRecord byAddress = f.boxes.boxes.first();
    QCOMPARE(byAddress.title, QStringLiteral("Sensor Already Connected"));
    QCOMPARE(byAddress.text, QStringLiteral("The sensor with IP 127.0.0.1 is already present in the system.\n Please, "
                                            "try reconnecting to it through it's widget, which is located on the "
                                            "main window of this application"));
    QCOMPARE(byAddress.icon, QMessageBox::Warning);
    QVERIFY(!byAddress.parent);
    QVERIFY(!f.dialog.getPendingSensor());

    // An address with a trailing blank is another address.
    f.type(first.host() + QLatin1Char(' '), twin.port());
    QVERIFY(!f.dialog.isSensorPresent(QString(), first.host() + QLatin1Char(' ')));

    // "Ok" for a serial that is registered: the box, the dialog stays open.
    f.dialog.show();
    f.type(twin.host(), twin.port());
    f.click("connectSensor");
    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("Connected"), 5000);
    f.click("accept");
    QCOMPARE(f.boxes.boxes.size(), 2);
    QCOMPARE(f.boxes.boxes.at(1).title, QStringLiteral("Sensor Already Connected"));
    QCOMPARE(f.boxes.boxes.at(1).text,
             QStringLiteral("The sensor with serial number KX507-0001-T-001 is already present in the system.\nPlease, "
                            "try reconnecting to it through it's widget, which is located on the main window of "
                            "this application"));
    QVERIFY(f.dialog.isVisible());
    QVERIFY(f.dialog.getPendingSensor());
    QVERIFY(f.dialog.getPendingSensor()->isConnected());
    QCOMPARE(f.dialog.registeredSerials().size(), 1);

    // Pressing "Connect" again replaces the pending sensor: the first is freed.
    QPointer<arcSensor> old = f.dialog.getPendingSensor();
    f.click("connectSensor");
    QVERIFY(f.dialog.getPendingSensor() != old.data());
    QTRY_VERIFY(old.isNull());
}

// Ok checks the serial that the pending sensor has at that moment, not the one it first connected
// with. A good serial enables the button, then the sensor changes its serial during a
// reconnection.
void tst_sensordialog::acceptRefusesUnsafeSerial()
{
    FakeSensor fake;
    QVERIFY(fake.start());
    dialogFixture f;
    f.dialog.show();
    f.type(fake.host(), fake.port());
    f.click("connectSensor");
    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("Connected"), 5000);
    // The sensor answers again after a time-out, now with a serial that cannot name a folder.
    arcSensor *pending = f.dialog.getPendingSensor();
    // One unanswered frame request makes the client time out after 300 ms and connect again, which
    // brings the new serial. The count of 1 lets the following requests through, otherwise the
    // client would go on timing out.
    fake.setSerial(QStringLiteral("../KX507"));
    fake.injectFault(FakeSensor::NeverAnswer, QStringLiteral("frame"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(pending->getSerialNumber() == QLatin1String("../KX507") && !pending->isConnected(), 5000);

    f.click("accept");
    QCOMPARE(f.boxes.boxes.size(), 1);
    QCOMPARE(f.boxes.boxes.first().title, QStringLiteral("Invalid Sensor Serial Number"));
    QVERIFY(f.boxes.boxes.first().text.contains(QStringLiteral("\"../KX507\"")));
    QVERIFY(f.dialog.registeredSerials().isEmpty());
    QVERIFY(f.dialog.isVisible());
    QCOMPARE(f.dialog.getPendingSensor(), pending);
}

void tst_sensordialog::newConnectionTimesOut()
{
    FakeSensor fake;
    QVERIFY(fake.start());
    // Only the info request is left unanswered, and 1000 faults outlast the tries. Five tries of
    // 300 ms with 40 ms between them take about 1.7 s, well within the 10 s allowed below.
    fake.injectFault(FakeSensor::NeverAnswer, QStringLiteral("info"), 1000);
    dialogFixture f;
    f.dialog.show();
    f.type(fake.host(), fake.port());
    QStringList seen;
    QTimer watch;
    // Samples the label every 5 ms and keeps a text only when it differs from the last one, so the
    // short-lived retry text is caught before the final one replaces it.
    connect(&watch, &QTimer::timeout, [&]() {
        if (seen.isEmpty() || seen.last() != f.status())
            seen << f.status();
    });
    watch.start(5);
    f.click("connectSensor");
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, 10000);
    watch.stop();

    QVERIFY(seen.contains(QStringLiteral("Connection timed out. Retrying")));
    QCOMPARE(f.status(), QStringLiteral("Connection timed out"));
    QCOMPARE(f.statusStyle(), QStringLiteral("background-color: #F8C1BA;"));
    QVERIFY(!f.child<QPushButton>("accept")->isEnabled());
    const boxRecord box = f.boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Connection to sensor timed out"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.parent, static_cast<QWidget *>(&f.dialog));
    QCOMPARE(box.text,
             QStringLiteral("No sensor was connected to the IP address = 127.0.0.1.\nPlease, check that the sensor is "
                            "powered on and connected to the same network as this PC and try again.\nAlternatively, "
                            "the network scanner can be used to find all the Corvane devices connected to the "
                            "network."));
    // The closed sensor stays pending; it says nothing more.
    QVERIFY(f.dialog.getPendingSensor());
    QVERIFY(!f.dialog.getPendingSensor()->isConnected());
    QTest::qWait(400);
    QCOMPARE(f.boxes.boxes.size(), 1);

    // Cancel ends the dialog as rejected.
    f.click("discard");
    QCOMPARE(f.dialog.result(), int(QDialog::Rejected));
    QVERIFY(f.dialog.getPendingSensor());
}

void tst_sensordialog::failedTriesEndTheAttempt_data()
{
    // The address travels as int because QTest columns need a type known to the meta-object
    // system, which deadEnd is not. The loop gives eight rows, four addresses in each of the two
    // modes.
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QString>("retrying");
    for (const bool reconnect : {false, true}) {
        const char *mode = reconnect ? "reconnection" : "new connection";
        QTest::addRow("%s: nothing listens", mode) << int(ClosedPort) << reconnect << "Connection refused. Retrying";
        QTest::addRow("%s: a listener that never answers", mode)
            << int(SilentListener) << reconnect << "Connection timed out. Retrying";
        // The retrying text holds only the end of the status, because Qt puts the request's
        // address in front of this error.
        QTest::addRow("%s: server error", mode)
            << int(ServerError) << reconnect << "server replied: Internal Server Error. Retrying";
        QTest::addRow("%s: connection reset", mode)
            << int(ConnectionReset) << reconnect << "Connection closed. Retrying";
    }
}

// Every failed try counts, whatever the sensor's client says about it: the
// fifth ends a new connection with the time-out box, and a reconnection with
// the box that offers to retry, which starts the count again.
void tst_sensordialog::failedTriesEndTheAttempt()
{
    QFETCH(int, address);
    QFETCH(bool, reconnect);
    QFETCH(QString, retrying);
    deadAddress where;
    QVERIFY(where.open(deadEnd(address)));
    dialogFixture f;
    int tries = 0;
    QStringList seen; // the status shown after each try
    // This replaces the fixture's hook, so shortenWaits has to be called here again. The hook runs
    // for the pending sensor and for the registered one, which lets one lambda serve both modes.
    f.dialog.setSensorSetup([&](arcSensor *s) {
        shortenWaits(s);
        // Only the silent listener's tries end in a time-out, also on a loaded machine.
        if (address != SilentListener)
            s->setReplyTimeoutMs(10000);
        const auto count = [&tries]() { ++tries; };
        const auto look = [&]() { seen << f.status(); };
        connect(s, &arcSensor::statusUpdate, &f.dialog, count);
        connect(s, &arcSensor::connectionError, &f.dialog, count);
        // Queued, so the label is read after the dialog has handled the same signal; a direct call
        // could see the text of the try before.
        connect(s, &arcSensor::statusUpdate, &f.dialog, look, Qt::QueuedConnection);
        connect(s, &arcSensor::connectionError, &f.dialog, look, Qt::QueuedConnection);
    });
    QList<int> triesAtBox;
    f.dialog.setMessageBoxRunner([&](QMessageBox &box) {
        triesAtBox << tries;
        return f.boxes.run(box);
    });

    if (!reconnect) {
        f.dialog.show();
        f.type(QStringLiteral("127.0.0.1"), where.port);
        f.click("connectSensor");
        QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, 10000);
        // The box comes on the fifth try and not earlier. The first four texts name the cause and
        // announce a retry, and the fifth, whatever the cause, reads as a time-out.
        QCOMPARE(triesAtBox, QList<int>{5});
        QTRY_COMPARE(seen.size(), 5);
        for (int i = 0; i < 4; ++i)
            QVERIFY2(seen.at(i).endsWith(retrying), qPrintable(seen.at(i)));
        QCOMPARE(seen.at(4), QStringLiteral("Connection timed out"));
        QCOMPARE(f.statusStyle(), QStringLiteral("background-color: #F8C1BA;"));
        const boxRecord box = f.boxes.boxes.first();
        QCOMPARE(box.title, QStringLiteral("Connection to sensor timed out"));
        QVERIFY2(box.text.startsWith(QStringLiteral("No sensor was connected to the IP address = 127.0.0.1.\n")),
                 qPrintable(box.text));
        QVERIFY(!f.child<QPushButton>("accept")->isEnabled());
        QVERIFY(f.dialog.getPendingSensor());
        QVERIFY(!f.dialog.getPendingSensor()->isConnected());
    } else {
        const QString serial = QStringLiteral("KX507-0001-T-001");
        f.dialog.registerSensor(serial, QStringLiteral("127.0.0.1"), QString::number(where.port));
        arcSensor *s = f.dialog.currentSensor();
        // Answers are taken in order: Yes to the first box starts five more tries, No to the
        // second ends the reconnection. tries is not reset between them, hence 5 and then 10.
        f.boxes.answers << QMessageBox::Yes << QMessageBox::No;
        f.dialog.reconnectSensor(serial);
        QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 2, 15000);
        QCOMPARE(triesAtBox, (QList<int>{5, 10}));
        for (const boxRecord &box : qAsConst(f.boxes.boxes)) {
            QCOMPARE(box.title, QStringLiteral("Connection to sensor timed out"));
            QVERIFY(box.buttons.contains(QStringLiteral("  Retry Connection  ")));
        }
        QVERIFY(!f.dialog.isReconnecting());
        QVERIFY(!s->isConnected());
    }
    // The closed sensor tries no more.
    const int triesAtEnd = tries;
    QTest::qWait(300);
    QCOMPARE(tries, triesAtEnd);
    QCOMPARE(f.boxes.boxes.size(), reconnect ? 2 : 1);
}

// Each row gives the messages sent one after another and the status, colour and number of boxes
// expected after the last one. Connecting is displayed as it is, while the other messages used
// here are replaced by the dialog's own text.
void tst_sensordialog::statusCounterTable_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("boxes");
    QTest::newRow("connecting") << QStringList{"Connecting"} << "Connecting" << busyStyle << 0;
    QTest::newRow("four failures") << repeated(4, "Reconnecting") << "Connection timed out. Retrying" << busyStyle
                                   << 0;
    QTest::newRow("fifth failure") << repeated(5, "Reconnecting") << "Connection timed out"
                                   << "background-color: #F8C1BA;" << 1;
    QTest::newRow("connected without a pending sensor counts") << repeated(5, "connected")
                                                               << "Connection timed out"
                                                               << "background-color: #F8C1BA;" << 1;
    // Six messages: the fifth brings the box and sets the count back to zero, so the sixth is the
    // first of a new round and shows the retry text with still one box.
    QTest::newRow("counter starts again after the box")
        << repeated(6, "x") << "Connection timed out. Retrying" << busyStyle << 1;
}

void tst_sensordialog::statusCounterTable()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, status);
    QFETCH(QString, style);
    QFETCH(int, boxes);
    dialogFixture f;
    // The slot is called by name through the meta-object system, which runs it at once in the same
    // thread and gives false when no slot fits the name and argument. A renamed statusUpdate
    // therefore fails here at run time, not when compiling.
    for (const QString &m : messages)
        QVERIFY(QMetaObject::invokeMethod(&f.dialog, "statusUpdate", Q_ARG(QString, m)));
    QCOMPARE(f.status(), status);
    QCOMPARE(f.statusStyle(), style);
    QTRY_COMPARE(f.boxes.boxes.size(), boxes);
    // Without a pending sensor the text begins with the advice; the line naming an address, which
    // newConnectionTimesOut expects first, is absent.
    if (boxes)
        QCOMPARE(f.boxes.boxes.first().text.left(16), QStringLiteral("Please, check th"));
}

// A reconnection keeps the registered arcSensor object and reports by signal: reconnectSensor only
// starts it, isReconnecting() is true from then on, and sensorReconnectSuccessful with the serial
// ends it.
void tst_sensordialog::reconnectSameSerial()
{
    FakeSensor fake;
    QVERIFY(fake.start());
    dialogFixture f;
    f.dialog.registerSensor(fake.serial(), fake.host(), QString::number(fake.port()));
    QSignalSpy ok(&f.dialog, SIGNAL(sensorReconnectSuccessful(QString)));
    arcSensor *s = f.dialog.currentSensor();
    QVERIFY(s && !s->isConnected());

    f.dialog.reconnectSensor(fake.serial());
    QVERIFY(f.dialog.isReconnecting());
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, 5000);
    QCOMPARE(ok.first().first().toString(), fake.serial());
    QVERIFY(!f.dialog.isReconnecting());
    QVERIFY(s->isConnected());
    // The start of the sensor's run is kept for the next run of the program.
    QTRY_VERIFY(!setting(QStringLiteral("sensorStart/%1 %2:%3").arg(fake.serial(), fake.host()).arg(fake.port()))
                     .toString()
                     .isEmpty());

    // A connected sensor is closed and connected again.
    f.dialog.reconnectSensor(fake.serial());
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 2, 5000);
    QCOMPARE(f.dialog.currentSensor(), s);

    // A serial that is not registered: nothing.
    f.dialog.reconnectSensor(QStringLiteral("KX-none"));
    QVERIFY(!f.dialog.isReconnecting());
    QVERIFY(f.boxes.boxes.isEmpty());
}

// The address answers with another serial than the recorded one. The dialog has to stop that
// sensor before it shows the box, then remove the registry entry, and it must not report success.
void tst_sensordialog::reconnectWrongSerial()
{
    FakeSensor fake;
    QVERIFY(fake.start());
    dialogFixture f;
    const QString recorded = QStringLiteral("KX507-0002-T-002");
    // Gives the fake stored data to hand out, so a sensor left connected would have something to
    // record and the end time would move.
    fake.setBacklog(200);
    f.dialog.registerSensor(recorded, fake.host(), QString::number(fake.port()));
    QPointer<arcSensor> s = f.dialog.currentSensor();
    QSignalSpy ok(&f.dialog, SIGNAL(sensorReconnectSuccessful(QString)));
    QSignalSpy removed(&f.dialog, SIGNAL(sensorRemoved(QString)));
    // The sensor was lost while recording: its store is still attached.
    sessionFolder folder;
    corvaneData *store = folder.session->addSensor(recorded, QStringLiteral("Default"), fake.host(),
                                                   QString::number(fake.port()));
    QVERIFY(s->setDataStore(store));
    const quint64 endBefore = store->getEndTime();
    // While the user reads the box, the other sensor records nothing into this store.
    bool connectedDuringBox = true;
    // The runner waits 500 ms with the event loop running, as an open box would, which is room for
    // many polls at 10 ms. connectedDuringBox starts as true, so the check also fails if this
    // runner is never called.
    f.dialog.setMessageBoxRunner([&](QMessageBox &b) {
        QTest::qWait(500);
        connectedDuringBox = s && s->isConnected();
        return f.boxes.run(b);
    });

    f.dialog.reconnectSensor(recorded);
    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 5000);
    QVERIFY(!connectedDuringBox);
    QCOMPARE(store->getEndTime(), endBefore);
    QCOMPARE(removed.first().first().toString(), recorded);
    QCOMPARE(ok.count(), 0);
    QCOMPARE(f.boxes.boxes.size(), 1);
    const boxRecord box = f.boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Wrong sensor serial"));
    QCOMPARE(box.parent, static_cast<QWidget *>(&f.dialog));
    QCOMPARE(box.text, QStringLiteral("An error ocurred while trying to connect to the sensor with serial number "
                                      "KX507-0002-T-002. Another sensor with serial KX507-0001-T-001  was found "
                                      "connected to the same IP address ( 127.0.0.1 ).\n\nA new connection will be "
                                      "created to properly add the sensor (no data will be lost)"));
    QVERIFY(f.dialog.registeredSerials().isEmpty());
    QVERIFY(!f.dialog.isReconnecting());
    QTRY_VERIFY(s.isNull());
}

void tst_sensordialog::reconnectTimeoutRetryAndCancel()
{
    FakeSensor fake;
    QVERIFY(fake.start());
    fake.injectFault(FakeSensor::NeverAnswer, QStringLiteral("info"), 1000);
    dialogFixture f;
    f.dialog.registerSensor(fake.serial(), fake.host(), QString::number(fake.port()));
    arcSensor *s = f.dialog.currentSensor();
    // Yes is the answer that retries and No the one that cancels. Two rounds of five tries at 300
    // ms plus the delays take a little over 3 s of the 15 s allowed.
    f.boxes.answers << QMessageBox::Yes << QMessageBox::No;

    f.dialog.reconnectSensor(fake.serial());
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 2, 15000);
    const boxRecord box = f.boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Connection to sensor timed out"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.parent, static_cast<QWidget *>(&f.dialog));
    QVERIFY(box.buttons.contains(QStringLiteral("  Retry Connection  ")));
    QVERIFY(box.buttons.contains(QStringLiteral("Cancel")));
    QVERIFY(box.text.startsWith(QStringLiteral("Failed to stablish a connection with the sensor with serial number "
                                               "KX507-0001-T-001 and IP address = 127.0.0.1.\n\n")));
    QVERIFY(box.text.endsWith(QStringLiteral("(Saved data will not be lost). ")));
    // After "Cancel" the sensor stays closed and the dialog is back in connect mode.
    QVERIFY(!f.dialog.isReconnecting());
    QVERIFY(!s->isConnected());
    QTest::qWait(500);
    QCOMPARE(f.boxes.boxes.size(), 2);
}

void tst_sensordialog::reconnectRefusedSerial_data()
{
    QTest::addColumn<QString>("reported");
    QTest::newRow("empty serial") << QString();
    QTest::newRow("serial that leaves its folder") << "../KX507-B";
}

void tst_sensordialog::reconnectRefusedSerial()
{
    // "Connect All" reaches a sensor whose info reply carries a serial that
    // cannot name its folder: the client refuses it, the dialog hears of it,
    // its tile shows it, and the next tile is connected all the same.
    QFETCH(QString, reported);
    FakeSensor a, b;
    a.setSerial(QStringLiteral("KX507-A"));
    b.setSerial(QStringLiteral("KX507-B"));
    QVERIFY(a.start() && b.start());
    dialogFixture f;
    tileSet set;
    dataObjectWidget *ta = set.add(f.dialog, a.serial(), a.host(), a.port());
    dataObjectWidget *tb = set.add(f.dialog, b.serial(), b.host(), b.port());
    const QColor x(QStringLiteral("#AC0300"));
    for (dataObjectWidget *t : set.tiles)
        t->setColor(x);
    // The tile and the registry entry were made with the good serial. The fake changes its serial
    // afterwards, so recorded is needed to find the sensor again.
    const QString recorded = b.serial();
    b.setSerial(reported);
    QSignalSpy ok(&f.dialog, SIGNAL(sensorReconnectSuccessful(QString)));

    // Tiles are connected from the end of the list, so the refused one comes first. The single
    // success for A then proves that the walk went on after the refusal.
    f.dialog.autoConnectSensors(set.tiles);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, 10000);
    QCOMPARE(ok.first().first().toString(), a.serial());
    QVERIFY(!f.dialog.isReconnecting());
    QVERIFY(!f.dialog.sensorOf(recorded)->isConnected());
    QCOMPARE(tb->getConnectionState(), 0);
    QVERIFY2(tb->toolTip().contains(QStringLiteral("cannot be used as a folder name")), qPrintable(tb->toolTip()));
    // The colour check at the end of "Connect All" ran.
    QTRY_VERIFY(ta->isSensorConnected());
    QCOMPARE(ta->getColor(), x);
    // The refused sensor is not asked again.
    const int infos = requestsTo(b, "GET", QStringLiteral("service/info.cgi")).size();
    QTest::qWait(300);
    QCOMPARE(requestsTo(b, "GET", QStringLiteral("service/info.cgi")).size(), infos);
}

// Three tiles are connected one after another from the last to the first: C, B, A. The same run
// checks that an outdated address is corrected for the first one connected and that the tile
// colours are checked at the end.
void tst_sensordialog::connectAllOrderAddressAndColours()
{
    FakeSensor a, b, c;
    a.setSerial(QStringLiteral("KX507-A"));
    b.setSerial(QStringLiteral("KX507-B"));
    c.setSerial(QStringLiteral("KX507-C"));
    QVERIFY(a.start() && b.start() && c.start());
    dialogFixture f;
    tileSet set;
    // Has to equal the name of the tileSet folder, as the dialog looks for stored addresses under
    // the current session's name.
    setSetting("connectionSettings/Current_Session", "S");
    dataObjectWidget *ta = set.add(f.dialog, a.serial(), a.host(), a.port());
    dataObjectWidget *tb = set.add(f.dialog, b.serial(), b.host(), b.port());
    // C gets an address where its fake does not listen, together with the right port, so it can
    // connect only after the stored address has replaced this one.
    dataObjectWidget *tc = set.add(f.dialog, c.serial(), QStringLiteral("127.0.0.9"), c.port());
    // C's address is out of date; only the first tile connected (C) is checked.
    setSetting("connectionSettings/S/Sensor: KX507-C", "127.0.0.1");
    // A different address is stored for B as well. It must be left alone: B connects with the
    // address of its tile, and getIP() below still gives that one.
    setSetting("connectionSettings/S/Sensor: KX507-B", "10.9.9.9");
    const QColor x(QStringLiteral("#AC0300"));
    for (dataObjectWidget *t : set.tiles)
        t->setColor(x);

    QSignalSpy ok(&f.dialog, SIGNAL(sensorReconnectSuccessful(QString)));
    logCapture log;
    f.dialog.autoConnectSensors(set.tiles);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 3, 10000);
    QCOMPARE(ok.at(0).first().toString(), c.serial());
    QCOMPARE(ok.at(1).first().toString(), b.serial());
    QCOMPARE(ok.at(2).first().toString(), a.serial());
    QVERIFY(log.contains(QStringLiteral("Old IP detected, updating: 127.0.0.9 to 127.0.0.1")));
    QVERIFY(log.contains(QStringLiteral("Auto Connect: Sensor 2")));
    QCOMPARE(tc->getIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(tb->getIP(), b.host());

    // The colour check: the first keeps X, the others get the first free palette colour.
    QTRY_VERIFY(ta->isSensorConnected() && tb->isSensorConnected() && tc->isSensorConnected());
    QCOMPARE(ta->getColor(), x);
    // A fresh ColorManager gives the palette's first entry. B and C are both expected to get it,
    // so the two end with one colour while A, first in the list, keeps X.
    const QColor firstFree = ColorManager().secondaryColor(0);
    QCOMPARE(tb->getColor(), firstFree);
    QCOMPARE(tc->getColor(), firstFree);
}

// A tile may be deleted while its turn is still to come. The walk then passes over it: with B
// gone, C and A are connected and nothing is reported for B.
void tst_sensordialog::connectAllSkipsDestroyedTile()
{
    FakeSensor a, b, c;
    a.setSerial(QStringLiteral("KX507-A"));
    b.setSerial(QStringLiteral("KX507-B"));
    c.setSerial(QStringLiteral("KX507-C"));
    QVERIFY(a.start() && b.start() && c.start());
    dialogFixture f;
    tileSet set;
    set.add(f.dialog, a.serial(), a.host(), a.port());
    set.add(f.dialog, b.serial(), b.host(), b.port());
    set.add(f.dialog, c.serial(), c.host(), c.port());
    QSignalSpy ok(&f.dialog, SIGNAL(sensorReconnectSuccessful(QString)));

    f.dialog.autoConnectSensors(set.tiles);
    // autoConnectSensors has returned with C under way, and no events run between these two lines.
    // takeAt also takes the tile out of set.tiles, so the destructor of tileSet does not delete it
    // a second time.
    delete set.tiles.takeAt(1);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 2, 10000);
    QCOMPARE(ok.at(0).first().toString(), c.serial());
    QCOMPARE(ok.at(1).first().toString(), a.serial());
    QTest::qWait(300);
    QCOMPARE(ok.count(), 2);

    // A single tile's reconnection ends with the colour check over the last list.
    const QColor x(QStringLiteral("#AC0300"));
    for (dataObjectWidget *t : set.tiles)
        t->setColor(x);
    // After the removal the list holds A at 0 and C at 1. Reconnecting A alone still runs the
    // colour check over both: A keeps X, and C, which had X too, gets the first palette colour.
    f.dialog.reconnectSensor(a.serial());
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 3, 5000);
    QTRY_VERIFY(set.tiles.at(0)->isSensorConnected());
    QCOMPARE(set.tiles.at(0)->getColor(), x);
    QCOMPARE(set.tiles.at(1)->getColor(), ColorManager().secondaryColor(0));
}

// Cancel in the time-out box ends the whole walk, not just the tile in question. C is last in the
// list and so first in turn; once it is given up, B and A stay closed.
void tst_sensordialog::connectAllEndsOnCancel()
{
    FakeSensor a, b, c;
    a.setSerial(QStringLiteral("KX507-A"));
    b.setSerial(QStringLiteral("KX507-B"));
    c.setSerial(QStringLiteral("KX507-C"));
    QVERIFY(a.start() && b.start() && c.start());
    c.injectFault(FakeSensor::NeverAnswer, QStringLiteral("info"), 1000);
    dialogFixture f;
    f.boxes.answers << QMessageBox::No;
    tileSet set;
    set.add(f.dialog, a.serial(), a.host(), a.port());
    set.add(f.dialog, b.serial(), b.host(), b.port());
    set.add(f.dialog, c.serial(), c.host(), c.port());
    const QColor x(QStringLiteral("#AC0300"));
    for (dataObjectWidget *t : set.tiles)
        t->setColor(x);
    QSignalSpy ok(&f.dialog, SIGNAL(sensorReconnectSuccessful(QString)));

    f.dialog.autoConnectSensors(set.tiles);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, 10000);
    QTest::qWait(300);
    QCOMPARE(ok.count(), 0);
    QVERIFY(!f.dialog.sensorOf(a.serial())->isConnected());
    QVERIFY(!f.dialog.sensorOf(b.serial())->isConnected());
    // A has not even been asked, so its try was never started. The unchanged colours below show
    // that the colour check is left out as well.
    QVERIFY(requestsTo(a, "GET", "service/info.cgi").isEmpty());
    for (dataObjectWidget *t : set.tiles)
        QCOMPARE(t->getColor(), x);
}

void tst_sensordialog::registryEdges()
{
    dialogFixture f;
    QSignalSpy removed(&f.dialog, SIGNAL(sensorRemoved(QString)));
    QVERIFY(!f.dialog.removeSensor(QStringLiteral("KX-none")));
    QCOMPARE(removed.count(), 0);

    f.dialog.registerSensor(QStringLiteral("KX-1"), QStringLiteral("127.0.0.1"), QStringLiteral("80"));
    QPointer<arcSensor> first = f.dialog.currentSensor();
    QCOMPARE(first->getPort(), 80);
    // Registering a serial again replaces its sensor: the list still has one entry, the new
    // address applies and the old object is deleted.
    f.dialog.registerSensor(QStringLiteral("KX-1"), QStringLiteral("127.0.0.3"), QStringLiteral("8080"));
    QCOMPARE(f.dialog.registeredSerials(), QStringList{QStringLiteral("KX-1")});
    QCOMPARE(f.dialog.currentSensor()->getHost(), QStringLiteral("127.0.0.3"));
    QTRY_VERIFY(first.isNull());

    QPointer<arcSensor> second = f.dialog.currentSensor();
    QVERIFY(f.dialog.removeSensor(QStringLiteral("KX-1")));
    // One signal in all, so the replacement above did not announce a removal.
    QCOMPARE(removed.count(), 1);
    QTRY_VERIFY(second.isNull());

    f.dialog.registerSensor(QStringLiteral("KX-2"), QStringLiteral("127.0.0.1"), QStringLiteral("80"));
    f.dialog.clearSensors();
    QVERIFY(!f.dialog.currentSensor());
    QVERIFY(f.dialog.registeredSerials().isEmpty());
    QCOMPARE(f.dialog.getCurrentSerial(), QString());
}

void tst_sensordialog::discoveryListsAndSelects()
{
    discoveryports::lock ports;
    QVERIFY(ports.held());
    FakeSensor fake;
    fake.setSerial(QStringLiteral("KX507-1325-E-105"));
    QVERIFY(fake.startDiscovery(0));
    dialogFixture f;
    f.discoverOn(fake.discoveryPort());
    auto *table = f.child<QTableWidget>("sensorTable");
    auto *scan = f.child<QPushButton>("scanNetwork");

    f.click("scanNetwork");
    QVERIFY(!scan->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 5000);
    QVERIFY(!table->isHidden());
    QCOMPARE(table->item(0, 0)->text(), fake.serial());
    // The row keeps the IPv4 address as a number too: 0x7F000001 is 127 * 2^24 + 1, which is
    // 127.0.0.1.
    QCOMPARE(table->item(0, 0)->data(Qt::UserRole).toUInt(), 0x7F000001u);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("127.0.0.1"));
    QTRY_VERIFY(scan->isEnabled());

    // Other values are typed first, so the checks after the click show that both fields were
    // overwritten. The port becomes 80, not the discovery port that answered.
    f.child<QLineEdit>("sensorAddress")->setText(QStringLiteral("10.0.0.1"));
    f.child<QLineEdit>("sensorPort")->setText(QStringLiteral("1234"));
    QMetaObject::invokeMethod(table, "cellClicked", Q_ARG(int, 0), Q_ARG(int, 1));
    QCOMPARE(f.child<QLineEdit>("sensorAddress")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.child<QLineEdit>("sensorPort")->text(), QStringLiteral("80"));

    // A new scan empties the list first.
    f.click("scanNetwork");
    QCOMPARE(table->rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 5000);
    QVERIFY(f.boxes.boxes.isEmpty());
}

// Takes the whole range of reply ports so that the scan cannot open one. The box then comes during
// the click, and the scan button stays disabled.
void tst_sensordialog::discoveryWithoutFreePort()
{
    discoveryports::lock ports;
    QVERIFY(ports.held());
    std::vector<std::unique_ptr<QUdpSocket>> held;
    // A port that cannot be bound is in use already, so after the loop the range has no free port
    // either way. The sockets stay in held, since destroying one would release its port.
    for (quint16 p = sensorDiscovery::firstReplyPort; p <= sensorDiscovery::lastReplyPort; ++p) {
        auto s = std::make_unique<QUdpSocket>();
        if (s->bind(QHostAddress::AnyIPv4, p, QUdpSocket::DontShareAddress))
            held.push_back(std::move(s));
    }
    dialogFixture f;
    f.dialog.discovery()->setTargets({});
    f.click("scanNetwork");
    QCOMPARE(f.boxes.boxes.size(), 1);
    QCOMPARE(f.boxes.boxes.first().title, QStringLiteral("Unable to access network"));
    QCOMPARE(f.boxes.boxes.first().text, QStringLiteral("Unable to listen on network, feature of discovery unavailable"));
    QCOMPARE(f.boxes.boxes.first().parent, static_cast<QWidget *>(&f.dialog));
    QVERIFY(!f.child<QPushButton>("scanNetwork")->isEnabled());
}

// A scan that nobody answers ends with a box that says so.
void tst_sensordialog::discoveryWithoutAnswer()
{
    discoveryports::lock ports;
    QVERIFY(ports.held());
    QUdpSocket silent; // receives the request, never answers
    QVERIFY(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
    dialogFixture f;
    f.discoverOn(silent.localPort());
    f.click("scanNetwork");
    // No box right after the click: it comes only when the scan has run out.
    QVERIFY(f.boxes.boxes.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, 5000);
    QVERIFY(f.child<QPushButton>("scanNetwork")->isEnabled());
    QCOMPARE(f.boxes.boxes.first().title, QStringLiteral("Scan Network"));
    QVERIFY(f.boxes.boxes.first().text.startsWith(QStringLiteral("No sensor answered.")));
    QCOMPARE(f.boxes.boxes.first().parent, static_cast<QWidget *>(&f.dialog));
    QCOMPARE(f.child<QTableWidget>("sensorTable")->rowCount(), 0);
}

void tst_sensordialog::ipConfigProgram()
{
    QTemporaryDir folder;
    dialogFixture f;
    f.dialog.setProgramFolder(folder.path());
    const QString path = folder.path() + QLatin1Char('/') + SensorDialog::ipConfigProgramName();

    // Missing: a warning naming the path.
    f.click("configSensorIP");
    QCOMPARE(f.boxes.boxes.size(), 1);
    QCOMPARE(f.boxes.boxes.first().icon, QMessageBox::Warning);
    QVERIFY(f.boxes.boxes.first().text.contains(path));

    // Present: started detached, without arguments.
    const QString marker = folder.path() + QStringLiteral("/started");
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // $# is the number of arguments the script got. It goes to the marker file, so 0 there proves
    // both the start and the empty argument list.
    script.write(QStringLiteral("#!/bin/sh\necho \"$#\" > '%1'\n").arg(marker).toUtf8());
    // Closing writes the buffered text out. Linux also refuses to start a file that is still open
    // for writing.
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    f.click("configSensorIP");
    // The shell creates the marker before echo fills it, so the wait asks for content and not just
    // for the file.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && QFileInfo(marker).size() > 0, 5000);
    QFile m(marker);
    QVERIFY(m.open(QIODevice::ReadOnly));
    QCOMPARE(m.readAll().trimmed(), QByteArray("0"));
    QCOMPARE(f.boxes.boxes.size(), 1);

#if defined(CORVANE_PROGRAM_DIR) && !defined(Q_OS_WIN)
    // The build puts the USB tool in the program's folder under that name.
    const QFileInfo placed(QStringLiteral(CORVANE_PROGRAM_DIR "/") + SensorDialog::ipConfigProgramName());
    QVERIFY2(placed.exists(), qPrintable(placed.filePath()));
    QVERIFY(placed.isExecutable());
    // Canonical paths follow links, so a link to the tool and the tool itself compare as equal.
    QCOMPARE(placed.canonicalFilePath(), QFileInfo(QStringLiteral(USB_TOOL_PROGRAM)).canonicalFilePath());
#endif
}

QTEST_MAIN(tst_sensordialog)
#include "tst_sensordialog.moc"
