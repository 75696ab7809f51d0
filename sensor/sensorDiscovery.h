#ifndef SENSORDISCOVERY_H
#define SENSORDISCOVERY_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QUdpSocket;

// Finds sensors on the local networks: a "RQ" request from every address entry
// of every interface to that entry's broadcast address, UDP port 1799, and
// "RP" + "CORV" + serial replies on the first free port of 4660 to 4669. The
// connection dialog drives it and shows what it finds.
class sensorDiscovery : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 requestPort = 1799;
    static constexpr quint16 firstReplyPort = 4660;
    static constexpr quint16 lastReplyPort = 4669;
    static constexpr int maxReplySize = 64;

    // Where one request goes: the source entry's IPv4 address (0 when it has
    // none) and the destination (an entry's broadcast address).
    struct target
    {
        quint32 sourceIPv4 = 0;
        QHostAddress destination;
        quint16 port = requestPort;
    };

    explicit sensorDiscovery(QObject *parent = nullptr);
    ~sensorDiscovery() override;

    // The 8-byte request: "RQ", the IPv4 address and the reply port, both
    // most significant byte first.
    static QByteArray buildRequest(quint32 sourceIPv4, quint16 replyPort);
    // True for a reply of at least 8 bytes beginning "RP" "CORV"; the serial
    // runs from byte 6 to the first NUL, the end or byte 26. Only the first 64
    // bytes of a datagram count.
    static bool parseReply(const QByteArray &datagram, QString &serial);
    // One target per address entry of every interface, in the platform's order.
    static QList<target> interfaceTargets();

    // Starts a scan: new sockets, the reply port bound, the requests sent (the
    // event loop runs once after each send) and the listening window started.
    // False, with nothing sent, when no reply port can be bound.
    bool scanNetwork();
    quint16 replyPort() const { return boundPort; }
    bool isScanning() const { return scanTimer.isActive(); }

    // Test seams. Targets replace the interfaces' broadcast addresses when set;
    // the tick interval is 500 ms by default (the window lasts 11 ticks).
    void setTargets(const QList<target> &targets);
    void clearTargets();
    void setTickIntervalMs(int ms) { tickIntervalMs = ms; }

signals:
    // Any datagram arrived on the reply port (the dialog shows its list then).
    void datagramReceived();
    // An accepted reply: the serial and the sender's IPv4 address, as a number
    // and as dotted text.
    void sensorFound(QString serialNumber, quint32 address, QString addressText);
    // The listening window is over (replies that come later are still reported).
    void scanFinished();

private slots:
    void dataToRead();
    void scannerUpdate();

private:
    QUdpSocket *replySocket = nullptr;
    QUdpSocket *requestSocket = nullptr;
    QTimer scanTimer;
    int scanTicks = 0;
    int tickIntervalMs = 500;
    quint16 boundPort = 0;
    bool useTargets = false;
    QList<target> targets;
};

#endif
