// Discovery datagrams and the reply port, with real datagrams on loopback.
#include "discoveryportstestutil.h"
#include "fakesensor.h"
#include "sensorDiscovery.h"

#include <QUdpSocket>
#include <QtTest>
#include <memory>
#include <vector>

class tst_discovery : public QObject
{
    Q_OBJECT
private slots:
    void request_data();
    void request();
    void reply_data();
    void reply();
    void scanOnLoopback();
    void busyPortsAndWindow();
};

void tst_discovery::request_data()
{
    QTest::addColumn<quint32>("ip");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("192.168.1.20, 4660") << 0xC0A80114u << quint16(4660) << QByteArray::fromHex("5251C0A801141234");
    QTest::newRow("4661") << 0xC0A80114u << quint16(4661) << QByteArray::fromHex("5251C0A801141235");
    QTest::newRow("entry without IPv4") << 0u << quint16(4669) << QByteArray::fromHex("525100000000123D");
}

void tst_discovery::request()
{
    QFETCH(quint32, ip);
    QFETCH(quint16, port);
    QFETCH(QByteArray, bytes);
    QCOMPARE(sensorDiscovery::buildRequest(ip, port), bytes);
}

void tst_discovery::reply_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("serial");
    QTest::newRow("8 bytes") << QByteArray("RPCORVAB") << true << "AB";
    QTest::newRow("ended by NUL") << QByteArray("RPCORVKX507-1\0junk", 18) << true << "KX507-1";
    QTest::newRow("no NUL, 64 bytes") << QByteArray("RPCORV") + QByteArray(58, 'S') << true << QString(20, 'S');
    QTest::newRow("longer than 64") << QByteArray("RPCORV") + QByteArray(200, 'T') << true << QString(20, 'T');
    QTest::newRow("other product") << QByteArray("RPZELMAB") << false << "";
    QTest::newRow("7 bytes") << QByteArray("RPCORVA") << false << "";
    QTest::newRow("request, not reply") << QByteArray::fromHex("5251C0A801141234") << false << "";
}

void tst_discovery::reply()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, accepted);
    QFETCH(QString, serial);
    QString got;
    QCOMPARE(sensorDiscovery::parseReply(datagram, got), accepted);
    if (accepted)
        QCOMPARE(got, serial);
}

namespace {

// Holds the first `count` free ports of the reply range; returns them.
std::vector<std::unique_ptr<QUdpSocket>> holdPorts(int count, QList<quint16> *held)
{
    std::vector<std::unique_ptr<QUdpSocket>> sockets;
    for (quint16 p = sensorDiscovery::firstReplyPort; p <= sensorDiscovery::lastReplyPort && count > 0; ++p) {
        auto s = std::make_unique<QUdpSocket>();
        if (s->bind(QHostAddress::AnyIPv4, p, QUdpSocket::DontShareAddress)) {
            held->append(p);
            sockets.push_back(std::move(s));
            --count;
        }
    }
    return sockets;
}

} // namespace

void tst_discovery::scanOnLoopback()
{
    discoveryports::lock ports;
    QVERIFY(ports.held());
    FakeSensor fake;
    fake.setSerial(QStringLiteral("KX507-0042-T-007"));
    QVERIFY(fake.startDiscovery(0));

    // Another program holds the first free reply port: the next one is used,
    // and the request names it (the sensor answers there).
    QList<quint16> held;
    auto sockets = holdPorts(1, &held);
    QCOMPARE(held.size(), 1);

    sensorDiscovery d;
    d.setTickIntervalMs(20);
    sensorDiscovery::target t;
    t.sourceIPv4 = QHostAddress(QHostAddress::LocalHost).toIPv4Address();
    t.destination = QHostAddress::LocalHost;
    t.port = fake.discoveryPort();
    sensorDiscovery::target noBroadcast; // an entry without a broadcast address
    d.setTargets({noBroadcast, t, t});
    QSignalSpy found(&d, SIGNAL(sensorFound(QString, quint32, QString)));
    QSignalSpy finished(&d, SIGNAL(scanFinished()));
    QVERIFY(d.scanNetwork());
    QVERIFY(d.replyPort() > held.first());
    QVERIFY(d.isScanning());

    // Two requests, two replies, two rows: replies are never merged.
    QTRY_COMPARE(found.count(), 2);
    QCOMPARE(fake.datagramsAnswered(), 2);
    QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("KX507-0042-T-007"));
    QCOMPARE(found.at(0).at(1).toUInt(), 0x7F000001u);
    QCOMPARE(found.at(0).at(2).toString(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!d.isScanning());

    // After the window: a late reply is still reported; another product's
    // datagram is noticed but lists nothing.
    QSignalSpy any(&d, SIGNAL(datagramReceived()));
    QUdpSocket sender;
    sender.writeDatagram(QByteArray("RPZELMXY"), QHostAddress::LocalHost, d.replyPort());
    sender.writeDatagram(QByteArray("RPCORVLATE\0", 11), QHostAddress::LocalHost, d.replyPort());
    QTRY_COMPARE(found.count(), 3);
    QCOMPARE(found.last().at(0).toString(), QStringLiteral("LATE"));
    QCOMPARE(any.count(), 2);

    // A new scan replaces the sockets and starts from the first free port again.
    sockets.clear();
    QVERIFY(d.scanNetwork());
    QCOMPARE(d.replyPort(), held.first());
    QTRY_COMPARE(found.count(), 5);
}

void tst_discovery::busyPortsAndWindow()
{
    discoveryports::lock ports;
    QVERIFY(ports.held());
    QList<quint16> held;
    auto sockets = holdPorts(10, &held);
    if (held.size() < 10)
        QSKIP("some reply ports are taken by other programs");
    sensorDiscovery d;
    d.setTargets({});
    QSignalSpy finished(&d, SIGNAL(scanFinished()));
    QVERIFY(!d.scanNetwork());
    QCOMPARE(d.replyPort(), quint16(0));
    QVERIFY(!d.isScanning());
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);

    // With a free port and nothing to send, the window still runs its 11 ticks.
    sockets.pop_back();
    d.setTickIntervalMs(10);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(d.scanNetwork());
    QCOMPARE(d.replyPort(), held.last());
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(clock.elapsed() >= 100);
}

QTEST_GUILESS_MAIN(tst_discovery)
#include "tst_discovery.moc"
