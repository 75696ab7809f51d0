#ifndef TOOL_TEST_SUPPORT_H
#define TOOL_TEST_SUPPORT_H

// Shared by the tool's tests: memory images for the fake sensors and the debug log.

#include "sensorfrequency.h"
#include "zelmor/fake_libusb.h"
#include "zelmor/zelmor_test_support.h"

#include <QByteArray>
#include <QStringList>

#include <cstring>

namespace tooltest {

inline void poke(fakeusb::fake_sensor &s, unsigned address, const QByteArray &bytes)
{
    std::memcpy(s.memory + address, bytes.constData(), size_t(bytes.size()));
}

// A text field: the text, then zero bytes up to its size.
inline void pokeText(fakeusb::fake_sensor &s, unsigned address, const QByteArray &text, int size)
{
    poke(s, address, (text + QByteArray(size, '\0')).left(size));
}

inline QByteArray memory(const fakeusb::fake_sensor &s, unsigned address, int count)
{
    return QByteArray(reinterpret_cast<const char *>(s.memory + address), count);
}

inline QByteArray wholeMemory(const fakeusb::fake_sensor &s)
{
    return memory(s, 0, int(sizeof s.memory));
}

inline quint32 ipv4(int a, int b, int c, int d)
{
    return (quint32(a) << 24) | (quint32(b) << 16) | (quint32(c) << 8) | quint32(d);
}

// A configured sensor: "ZX9" 2301 rev E, serial 0042, variant V1; ADC gains 1.5 and
// 7.5, LVDS; Ravix; PGA 10 and 20; coefficients -5000 and 100; start-up index 7 with
// 3 harmonics; watchdog on; flags debug, pulse on boot, intermodulation; static
// 192.168.1.10/255.255.255.0, gateway 192.168.1.1, DNS 8.8.8.8; frequencies of preset 3.
inline void configure(fakeusb::fake_sensor &s)
{
    pokeText(s, 0x00, "ZX9", 8);
    pokeText(s, 0x08, "2301", 4);
    pokeText(s, 0x0C, "E", 4);
    pokeText(s, 0x10, "0042", 8);
    pokeText(s, 0x18, "V1", 8);
    poke(s, 0x20, QByteArray::fromHex("30F301010A1478EC64000703010B"));
    poke(s, 0x30, zelmortest::le32(ipv4(192, 168, 1, 10)) + zelmortest::le32(ipv4(255, 255, 255, 0))
                      + zelmortest::le32(ipv4(192, 168, 1, 1)) + zelmortest::le32(ipv4(8, 8, 8, 8)));
    sensorfrequency f;
    f.loadPreset(3);
    quint8 bytes[12];
    f.toBytes(bytes, 12);
    poke(s, 0x2000, QByteArray(reinterpret_cast<const char *>(bytes), 12));
    poke(s, 0x3000, QByteArray(64, '\x5A'));
}

// Collects the debug log while installed; passes every line on.
class logCapture
{
public:
    logCapture() { previous = qInstallMessageHandler(&logCapture::handle); active() = this; }
    ~logCapture() { qInstallMessageHandler(previous); active() = nullptr; }

    QStringList lines;

private:
    static logCapture *&active()
    {
        static logCapture *current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        logCapture *c = active();
        if (!c)
            return;
        c->lines.append(text);
        if (c->previous)
            c->previous(type, context, text);
    }

    QtMessageHandler previous = nullptr;
};

} // namespace tooltest

#endif // TOOL_TEST_SUPPORT_H
