#include "sensorDiscovery.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QPointer>
#include <QUdpSocket>
#include <QtEndian>

sensorDiscovery::sensorDiscovery(QObject *parent) : QObject(parent)
{
    connect(&scanTimer, SIGNAL(timeout()), this, SLOT(scannerUpdate()));
}

sensorDiscovery::~sensorDiscovery()
{
    delete requestSocket;
}

QByteArray sensorDiscovery::buildRequest(quint32 sourceIPv4, quint16 port)
{
    QByteArray b(8, '\0');
    uchar *p = reinterpret_cast<uchar *>(b.data());
    p[0] = 'R';
    p[1] = 'Q';
    qToBigEndian<quint32>(sourceIPv4, p + 2);
    qToBigEndian<quint16>(port, p + 6);
    return b;
}

bool sensorDiscovery::parseReply(const QByteArray &datagram, QString &serial)
{
    const QByteArray d = datagram.left(maxReplySize);
    if (d.size() < 8 || !d.startsWith("RPCORV"))
        return false;
    QByteArray s = d.mid(6, 20);
    const int nul = s.indexOf('\0');
    if (nul >= 0)
        s.truncate(nul);
    serial = QString::fromLatin1(s);
    return true;
}

QList<sensorDiscovery::target> sensorDiscovery::interfaceTargets()
{
    QList<target> out;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            target t;
            bool isV4 = false;
            const quint32 ip = entry.ip().toIPv4Address(&isV4);
            t.sourceIPv4 = isV4 ? ip : 0;
            t.destination = entry.broadcast();
            out.append(t);
        }
    }
    return out;
}

void sensorDiscovery::setTargets(const QList<target> &t)
{
    targets = t;
    useTargets = true;
}

void sensorDiscovery::clearTargets()
{
    targets.clear();
    useTargets = false;
}

bool sensorDiscovery::scanNetwork()
{
    scanTimer.stop();
    if (replySocket) {
        replySocket->disconnect(this);
        replySocket->close();
        replySocket->deleteLater(); // a scan may be started from a reply's notification
    }
    delete requestSocket;
    replySocket = new QUdpSocket(this);
    connect(replySocket, SIGNAL(readyRead()), this, SLOT(dataToRead()));
    requestSocket = new QUdpSocket();
    boundPort = 0;
    for (quint16 port = firstReplyPort; port <= lastReplyPort; ++port) {
        // Not shared: a port that another program holds is taken as busy.
        if (replySocket->bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress)) {
            boundPort = port;
            break;
        }
    }
    if (!boundPort)
        return false;

    const QList<target> list = useTargets ? targets : interfaceTargets();
    const QPointer<sensorDiscovery> self(this);
    for (const target &t : list) {
        // An entry without a broadcast address (IPv6, loopback) sends nothing.
        if (!t.destination.isNull())
            requestSocket->writeDatagram(buildRequest(t.sourceIPv4, boundPort), t.destination, t.port);
        QCoreApplication::processEvents();
        if (!self)
            return false; // its owner went away meanwhile
    }
    scanTicks = 0;
    scanTimer.start(tickIntervalMs);
    return true;
}

void sensorDiscovery::scannerUpdate()
{
    if (++scanTicks > 10) {
        scanTimer.stop();
        emit scanFinished();
    }
}

void sensorDiscovery::dataToRead()
{
    // A receiver of the signals below may start the next scan, which replaces the socket.
    const QPointer<QUdpSocket> socket = replySocket;
    while (socket && socket == replySocket && socket->hasPendingDatagrams()) {
        emit datagramReceived();
        char buffer[maxReplySize];
        QHostAddress from;
        const qint64 got = socket->readDatagram(buffer, sizeof buffer, &from);
        QString serial;
        if (got < 8 || !parseReply(QByteArray(buffer, int(got)), serial))
            continue;
        const quint32 ip = from.toIPv4Address();
        emit sensorFound(serial, ip, QHostAddress(ip).toString());
    }
}
