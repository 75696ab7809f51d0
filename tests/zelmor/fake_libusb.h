#ifndef FAKE_LIBUSB_H
#define FAKE_LIBUSB_H

// A test-only libusb-0.1: the calls the device library makes, over a bus of scripted
// fake sensors that keep a 16 KiB memory image and can misbehave on request.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct usb_device;

namespace fakeusb {

// One frequency of an identification reply.
struct ident_frequency
{
    float hz = 13560000.0f;
    quint8 maxCount = 1;
    quint8 active = 0;
};

enum class ident_layout { dunel, ravix };

// An identification reply ("i" packet) laid out as the sensors send it.
struct ident_spec
{
    QByteArray text = "Dunel 5.16";
    QByteArray secondText = "KX507";
    quint8 capability = 0x10;
    std::vector<ident_frequency> frequencies = std::vector<ident_frequency>(1);
    quint8 activeIndex = 0;
    ident_layout layout = ident_layout::dunel;
    int totalLength = 91; // whole packet, header included
    quint8 versionMajor = 3;
    quint8 versionMinor = 12;
    quint32 tickRate1 = 0;
    quint32 tickRate2 = 0;
    int countOverride = -1; // frequency count byte when >= 0
};

QByteArray makeIdent(const ident_spec &spec);

// A packet: type letter, 16-bit little-endian payload length, payload.
QByteArray packet(char type, const QByteArray &payload);
// The same with a length field that says something else.
QByteArray packetWithLength(char type, int lengthField, const QByteArray &payload);

struct fake_sensor
{
    // identity on the bus
    std::string serial = "ZS0001";
    quint16 vendor = 0x1CBE;
    quint16 product = 0x0168;
    int interfaceClass = 0xFF;
    int interfaceCount = 1;
    std::vector<quint8> endpoints = {0x81, 0x02};
    bool hasConfig = true;
    bool failOpen = false;
    bool failSerial = false;
    bool failSetConfiguration = false;
    bool failClaim = false;

    // behaviour
    QByteArray identReply = makeIdent(ident_spec());
    quint8 memory[0x4000];
    bool answer = true;               // false: commands get no reply
    int maxTransfer = 1024;           // bytes per bulk read
    QByteArray flood;                 // delivered whenever nothing else waits
    std::vector<QByteArray> beforeStatus; // packets sent ahead of each "S" reply
    QByteArray statusPayload = QByteArray(1, '\x01');
    int gLengthDelta = 0;             // "g" replies carry this many bytes more (or fewer)
    int writeResultOverride = 0;      // nonzero: what bulk writes report (short or negative)
    int unplugAfterReads = -1;        // unplug when this many more bulk reads were made
    int unplugAfterWrites = -1;       // unplug when this many more bulk writes were made
    std::function<bool(fake_sensor &, const QByteArray &)> script; // true: command handled

    // state
    bool plugged = true;
    bool claimed = false;
    int configuration = 0;
    std::deque<quint8> out;
    QList<QByteArray> commands;
    int bulkReads = 0;
    int bulkWrites = 0;

    fake_sensor();
    void send(const QByteArray &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
    QList<QByteArray> commandsStartingWith(char letter) const;
    void unplug() { plugged = false; }
};

using sensor_ptr = std::shared_ptr<fake_sensor>;

// The bus. Sensors appear and vanish at the next usb_find_devices, as with the real library.
sensor_ptr plug(const std::string &serial, const ident_spec &ident = ident_spec());
void plug(const sensor_ptr &sensor);
void reset();              // no sensors, counters kept
int openHandles();
int initCalls();
bool walkedBeforeInit();
void addForeignDevice();   // a device of another vendor on the bus

} // namespace fakeusb

#endif // FAKE_LIBUSB_H
