// The device protocol, the model classes and acquisition, against the fake sensor.

#include "corvane_device.h"
#include "zelmor2_base.h"
#include "zelmor_dunel.h"
#include "zelmor_platform.h"
#include "zelmor_quentar.h"
#include "zelmor_ravix.h"
#include "zelmor_test_support.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

using fakeusb::ident_layout;
using fakeusb::ident_spec;
using fakeusb::packet;
using fakeusb::packetWithLength;
using zelmortest::block;
using zelmortest::bytes;
using zelmortest::dataPacket;

namespace {

using device_ptr = std::unique_ptr<zelmor2_base>;

// Picks the layout from the first word alone, so "Ravix Dunel 1.0" gets the ravix layout and
// "Corvane" the dunel one. The count byte sits at offset 43 in both, but the entries differ in
// size and the version block moves.
ident_spec identFor(const QByteArray &text)
{
    ident_spec spec;
    spec.text = text;
    const bool ravix = text.startsWith("Ravix") || text.startsWith("Quentar") || text.startsWith("Lumet")
                       || text.startsWith("Zelmor Upload");
    spec.layout = ravix ? ident_layout::ravix : ident_layout::dunel;
    return spec;
}

// Debug messages of a stretch of code.
struct message_capture
{
    // Static because a Qt message handler is a plain function without state. The texts stay after
    // a capture ends and are cleared when the next one begins, so a test may compare them once the
    // old handler is back.
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text) { messages().append(text); }

    QtMessageHandler previous;
    message_capture()
    {
        messages().clear();
        previous = qInstallMessageHandler(handler);
    }
    // Puts the earlier handler back even when a failed check leaves the test function early.
    ~message_capture() { qInstallMessageHandler(previous); }
};

// The first letter of each command, for tests that care about the order but not the arguments. An
// empty command shows as '?' so that it still takes a place.
QByteArray letters(const QList<QByteArray> &commands)
{
    QByteArray out;
    for (const QByteArray &c : commands)
        out.append(c.isEmpty() ? '?' : c[0]);
    return out;
}

// The tolerance is 1e-4 for values up to 1 and relative above that: around 36.87 it is about
// 0.0037. The samples come from 32-bit floats, so exact equality would be too strict.
bool closeTo(double a, double b)
{
    return std::abs(a - b) <= 1e-4 * qMax(1.0, std::abs(b));
}

} // namespace

// Each test opens a device on the fake bus and checks the results together with the commands the
// sensor recorded and the pauses in env.sleeps. Devices are locals of the test functions: they are
// destroyed, and so closed, before cleanup() counts the open handles.
class tst_zelmor_device : public QObject
{
    Q_OBJECT

    zelmortest::environment env;
    // The sensor plugged last. The shared pointer lets a test script it and read its commands
    // while the bus and an open handle use it too.
    fakeusb::sensor_ptr sensor;

    // Plugs in a fresh sensor and opens it by its serial number. The commands and pauses of the
    // opening are cleared, so a test compares only what it caused itself. The result is null if
    // the factory refuses, which the callers check first.
    device_ptr open(const ident_spec &spec, const char *serial = "DEV001")
    {
        fakeusb::reset(); // one sensor on the bus at a time
        sensor = fakeusb::plug(serial, spec);
        device_ptr device(zelmor2_base::openDevice(serial));
        sensor->commands.clear();
        env.sleeps.clear();
        return device;
    }
    device_ptr open(const QByteArray &text) { return open(identFor(text)); }

    // Hands a packet straight to the device without any USB transfer. Nothing is added to
    // sensor->commands, and the packet arrives at a point the test chooses.
    void feed(zelmor2_base &device, const QByteArray &p) { device.handlePacket(bytes(p), p.size()); }

private slots:
    void initTestCase() { QVERIFY(env.setUp()); }
    void init()
    {
        fakeusb::reset();
        // Settings are global to the process, so guard numbers, caps and timeouts changed by one
        // test would otherwise reach the next.
        zelmor_settings::restoreDefaults();
        zelmor_platform::set_tick_hook({});
        env.sleeps.clear();
    }
    void cleanup()
    {
        // Runs after a failed test as well. The hook set by queueCap() refers to a local variable
        // of that function and must not outlive it.
        zelmor_platform::set_tick_hook({});
        sensor.reset();
        // Checked after each test and each data row, so a refused opening that keeps its handle
        // fails here, too.
        QCOMPARE(fakeusb::openHandles(), 0);
    }

    // kind is the class that gets built, modelId and modelName are what the object reports. They
    // need not agree: Lumet and Zelmor Upload are served by the ravix class, and Corvane has a
    // class of its own but reports model 1, "Dunel".
    void factory_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("modelId");
        QTest::addColumn<QByteArray>("modelName");
        QTest::addColumn<QByteArray>("capabilities");
        const QByteArray dunelCaps = "Harmonics=1\nPulse=N\nMultipleFrequency=N\nVi=N\n";
        const QByteArray ravixCaps = "Pulse=Y\nMultipleFrequency=Y\nExt=Y\nVi=N\n";
        QTest::newRow("Dunel") << QByteArray("Dunel 5.16") << QByteArray("dunel") << 1 << QByteArray("Dunel") << dunelCaps;
        QTest::newRow("Ravix") << QByteArray("Ravix 5.2") << QByteArray("ravix") << 3 << QByteArray("Ravix") << ravixCaps;
        QTest::newRow("Quentar") << QByteArray("Quentar 4.1") << QByteArray("quentar") << 4 << QByteArray("Quentar")
                                 << ravixCaps;
        QTest::newRow("Lumet") << QByteArray("Lumet 2.0") << QByteArray("ravix") << 3 << QByteArray("Ravix") << ravixCaps;
        QTest::newRow("Zelmor Upload") << QByteArray("Zelmor Upload 1.0") << QByteArray("ravix") << 3
                                       << QByteArray("Ravix") << ravixCaps;
        QTest::newRow("Corvane") << QByteArray("Corvane 5.16") << QByteArray("corvane") << 1 << QByteArray("Dunel")
                                 << dunelCaps;
        // With both words in the text, Dunel wins although Ravix comes first. The reply itself is
        // in the ravix layout, as identFor() looks at the first word.
        QTest::newRow("Ravix and Dunel") << QByteArray("Ravix Dunel 1.0") << QByteArray("dunel") << 1
                                         << QByteArray("Dunel") << dunelCaps;
    }
    void factory()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, kind);
        QFETCH(int, modelId);
        QFETCH(QByteArray, modelName);
        QFETCH(QByteArray, capabilities);
        // Plugged directly and not through open(), which would clear the opening commands that are
        // compared below.
        sensor = fakeusb::plug("FAC001", identFor(text));
        device_ptr device(zelmor2_base::openDevice("FAC001"));
        QVERIFY(device);
        // The ravix case also rules out zelmor_quentar, so a Quentar object cannot pass for a
        // plain Ravix one.
        const bool isKind = (kind == "dunel" && dynamic_cast<zelmor_dunel *>(device.get()))
                            || (kind == "quentar" && dynamic_cast<zelmor_quentar *>(device.get()))
                            || (kind == "ravix" && dynamic_cast<zelmor_ravix *>(device.get())
                                && !dynamic_cast<zelmor_quentar *>(device.get()))
                            || (kind == "corvane" && dynamic_cast<corvane *>(device.get()));
        QVERIFY(isKind);
        QCOMPARE(device->getModelId(), modelId);
        QCOMPARE(QByteArray(device->getModelName().c_str()), modelName);
        QCOMPARE(QByteArray(device->getCapabilities()), capabilities);
        QCOMPARE(QByteArray(device->getIdentText().c_str()), text);
        QCOMPARE(device->getFrequencyCount(), 1u); // the reply went through the model's parseIdent
        // Opening sends three commands in this order: "*", on which the fake drops unread bytes,
        // the identification request, and "C" with the default guard number.
        QCOMPARE(sensor->commands,
                 (QList<QByteArray>{"*", "i", QByteArray("C") + zelmor_settings::defaultGuardC}));
        QVERIFY(named_lock::is_held(usb_comm_device::lockName("FAC001")));

        device.reset(); // deleting an open device closes it
        // The first three commands belong to the opening. Closing adds "N" and "*", and the lock
        // on the serial number is free again afterwards.
        QCOMPARE(letters(sensor->commands.mid(3)), QByteArray("N*"));
        QVERIFY(!named_lock::is_held(usb_comm_device::lockName("FAC001")));
    }

    // A guard number of four characters and one with a letter among its eight are refused, and a
    // refusal leaves the default in place. Accepted numbers appear unchanged behind the command
    // letter.
    void guardNumbers()
    {
        QVERIFY(!zelmor_settings::setGuardC("1234"));
        QVERIFY(!zelmor_settings::setGuardC("1234567a"));
        QCOMPARE(zelmor_settings::guardC(), QByteArray(zelmor_settings::defaultGuardC));
        QVERIFY(zelmor_settings::setGuardC("12345678"));
        QVERIFY(zelmor_settings::setGuardU("87654321"));
        device_ptr device = open("Dunel 5.16");
        QVERIFY(device);
        QVERIFY(device->sendGuardC());
        QVERIFY(device->sendGuardU());
        QCOMPARE(sensor->commands, (QList<QByteArray>{"C12345678", "U87654321"}));
    }

    // Covers replies from which no device may be built, and one that is incomplete but still good
    // enough to open.
    void factoryRefusals_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<bool>("opens");
        QTest::newRow("no model word") << QByteArray("unknown") << false;
        QTest::newRow("no reply") << QByteArray("silent") << false;
        QTest::newRow("reply of 131 bytes") << QByteArray("long") << false;
        // Forty bytes contain the model text at offset 3 but end before the frequency count at
        // offset 43. The device therefore opens with no frequencies.
        QTest::newRow("short reply still opens") << QByteArray("short") << true;
    }
    void factoryRefusals()
    {
        QFETCH(QByteArray, change);
        QFETCH(bool, opens);
        ident_spec spec = identFor("Dunel 5.16");
        if (change == "unknown")
            spec.text = "Widget 9.9";
        else if (change == "long")
            spec.totalLength = 131;
        else if (change == "short")
            spec.totalLength = 40;
        sensor = fakeusb::plug("REF001", spec);
        // Set before openDevice, as the sensor has to be silent during the opening itself; open()
        // would come too late for that.
        sensor->answer = change != "silent";
        device_ptr device(zelmor2_base::openDevice("REF001"));
        QCOMPARE(bool(device), opens);
        // The lock goes with the device: held after a successful opening, released again after a
        // refusal, so that a later attempt is not shut out.
        QCOMPARE(named_lock::is_held(usb_comm_device::lockName("REF001")), opens);
        if (device)
            QCOMPARE(device->getFrequencyCount(), 0u);
    }

    // ok is the result of parseIdent and count the number of frequencies afterwards; a countByte
    // of -1 means the true number of entries. The lengths are chosen around the ends of fields,
    // where one byte decides whether a value is present.
    void identLayouts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("frequencies");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("countByte");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<quint32>("rate1");
        QTest::addColumn<quint32>("rate2");
        QTest::addColumn<quint32>("maxCount");
        // In the dunel layout the version is at 75 and 76 and the rates at 77 to 80 and 81 to 84.
        // The last rate byte is missing at 84 bytes, and then neither version nor rates are taken;
        // 85 bytes hold them all.
        QTest::newRow("Dunel 4 freqs, 84 bytes") << QByteArray("Dunel 5.1") << 4 << 84 << -1 << true << 4
                                                  << QByteArray("---") << 0u << 0u << 1u;
        QTest::newRow("Dunel 4 freqs, 85 bytes") << QByteArray("Dunel 5.1") << 4 << 85 << -1 << true << 4
                                                  << QByteArray("3.12") << 1000u << 2000u << 1u;
        // Five entries of five bytes end at offset 70, inside the packet, and the reply is refused
        // nevertheless. The one frequency known from the opening is gone afterwards.
        QTest::newRow("Dunel 5 freqs, 84 bytes") << QByteArray("Dunel 5.1") << 5 << 84 << -1 << false << 0
                                                  << QByteArray() << 0u << 0u << 0u;
        // The reply carries a maximum count of 5, but a Dunel reports 1. The Ravix rows below
        // report the 5.
        QTest::newRow("Dunel max count 5 kept as 1") << QByteArray("Dunel 5.1") << 1 << 85 << -1 << true << 1
                                                     << QByteArray("3.12") << 1000u << 2000u << 1u;
        // A Corvane takes what is complete: at 82 bytes the first rate (77 to 80) is there, while
        // the second has only its first byte and stays 0. A Dunel of 84 bytes gives up both.
        QTest::newRow("Corvane 4 freqs, 82 bytes") << QByteArray("Corvane 5.1") << 4 << 82 << -1 << true << 4
                                                    << QByteArray("3.12") << 1000u << 0u << 1u;
        // The major number at offset 75 is the last byte; the minor one is missing, so there is no
        // version text.
        QTest::newRow("Corvane 2 freqs, 76 bytes") << QByteArray("Corvane 5.1") << 2 << 76 << -1 << true << 2
                                                    << QByteArray("---") << 0u << 0u << 1u;
        // Six entries of six bytes fill offsets 45 to 80, right up to the version at 81. The
        // expected version is "---" here, although 91 bytes have room for the version and both
        // rates.
        QTest::newRow("Ravix 6 freqs, 91 bytes") << QByteArray("Ravix 5.1") << 6 << 91 << -1 << true << 6
                                                  << QByteArray("---") << 0u << 0u << 5u;
        // The version at 81 and 82 is complete, but the first rate takes 83 to 86 and so needs 87
        // bytes. Both rates stay 0.
        QTest::newRow("Ravix 2 freqs, 86 bytes") << QByteArray("Ravix 5.1") << 2 << 86 << -1 << true << 2
                                                  << QByteArray("3.12") << 0u << 0u << 5u;
        QTest::newRow("Ravix 2 freqs, 91 bytes") << QByteArray("Ravix 5.1") << 2 << 91 << -1 << true << 2
                                                  << QByteArray("3.12") << 1000u << 2000u << 5u;
        // Ends before the active index at offset 44. The refusal comes without touching the stored
        // frequencies, so the count of 1 from the opening remains, unlike in the other refused
        // rows.
        QTest::newRow("44 bytes") << QByteArray("Ravix 5.1") << 0 << 44 << -1 << false << 1 << QByteArray()
                                  << 0u << 0u << 0u;
        QTest::newRow("Dunel counting 21") << QByteArray("Dunel 5.1") << 2 << 1003 << 21 << false << 0
                                           << QByteArray() << 0u << 0u << 0u;
        // Space is not the reason for this refusal: 45 + 159 x 6 = 999 bytes lie within the 1003.
        // The next row shows that 20 entries are accepted, and the Dunel row above that 21 are
        // not.
        QTest::newRow("Ravix counting 159") << QByteArray("Ravix 5.1") << 2 << 1003 << 159 << false << 0
                                            << QByteArray() << 0u << 0u << 0u;
        // Twenty entries end exactly at 45 + 20 x 6 = 165. makeIdent writes the version over the
        // seventh entry, which does no harm as only the first two are compared.
        QTest::newRow("Ravix counting 20") << QByteArray("Ravix 5.1") << 20 << 165 << -1 << true << 20
                                           << QByteArray("---") << 0u << 0u << 5u;
    }
    void identLayouts()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, frequencies);
        QFETCH(int, length);
        QFETCH(int, countByte);
        QFETCH(bool, ok);
        QFETCH(int, count);
        QFETCH(QByteArray, version);
        QFETCH(quint32, rate1);
        QFETCH(quint32, rate2);
        QFETCH(quint32, maxCount);
        // The device is opened with an ordinary reply first and then given the special one through
        // parseIdent. Each row thus starts from one known frequency, which shows whether a refusal
        // keeps or drops it.
        device_ptr device = open(text);
        QVERIFY(device);
        QCOMPARE(device->getFrequencyCount(), 1u);

        ident_spec spec = identFor(text);
        spec.frequencies.clear();
        for (int k = 0; k < frequencies; ++k) {
            fakeusb::ident_frequency f;
            // The fraction shows that the frequency is cut to whole hertz: 1000000.75 must be read
            // as 1000000, where rounding would give 1000001. A float holds this value exactly.
            f.hz = 1000000.0f * (k + 1) + 0.75f;
            f.maxCount = 5;
            // Only the second entry is active. The dunel layout has no active byte in its entries,
            // so there the reply says it through activeIndex alone.
            f.active = k == 1 ? 1 : 0;
            spec.frequencies.push_back(f);
        }
        spec.activeIndex = 1;
        spec.totalLength = length;
        spec.countOverride = countByte;
        spec.tickRate1 = 1000;
        spec.tickRate2 = 2000;
        const QByteArray reply = fakeusb::makeIdent(spec);
        QCOMPARE(device->parseIdent(bytes(reply), reply.size()), ok);
        QCOMPARE(int(device->getFrequencyCount()), count);
        if (!ok)
            return;
        QCOMPARE(QByteArray(device->getSecondVersionText().c_str()), version);
        QCOMPARE(device->getTickRate1(), rate1);
        QCOMPARE(device->getTickRate2(), rate2);
        QCOMPARE(QByteArray(device->getSecondIdentText().c_str()), QByteArray("KX507"));
        if (count > 0) {
            QCOMPARE(device->getFrequency(0), 1000000u);
            QCOMPARE(device->getFrequencyMaxCount(0), maxCount);
            QCOMPARE(device->isFrequencyActive(0), 0u);
        }
        if (count > 1)
            QCOMPARE(device->isFrequencyActive(1), 1u);
        // An index one past the last frequency is answered with 0.
        QCOMPARE(device->getFrequency(count), 0u);
    }

    void pingWithOversizedIdent()
    {
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        ident_spec spec = identFor("Ravix 5.1");
        spec.totalLength = 1003;
        spec.countOverride = 159; // as many entries as 1003 bytes hold
        // Only 100 entries are real; the 59 that the count byte claims beyond them are zero bytes.
        // Accepting the reply would yield frequencies that were never sent.
        spec.frequencies.assign(100, fakeusb::ident_frequency());
        sensor->identReply = fakeusb::makeIdent(spec);
        QVERIFY(device->requestIdent()); // the sensor answered ...
        QCOMPARE(device->getFrequencyCount(), 0u); // ... but the reply is refused
        QVERIFY(device->sendFrequencyCounts());
        // Command 0 is the "i" of the ping. With no frequencies left, the counts are sent as "F"
        // with a count of 0 and nothing behind it.
        QCOMPARE(sensor->commands.at(1), QByteArray("F\0", 2));
    }

    void memoryWrites()
    {
        device_ptr device = open("Dunel 5.16");
        QVERIFY(device);
        QByteArray data;
        for (int i = 0; i < 20; ++i)
            data.append(char(0xA0 + i));
        QVERIFY(device->writeMemory(60, 20, bytes(data)));
        // Writes are split at multiples of 64: 20 bytes from 60 on become 4 bytes up to 63 and 16
        // bytes from 64. Each piece is announced by an "i" and carries its address, low byte
        // first, and its length.
        QCOMPARE(sensor->commands, (QList<QByteArray>{"i", QByteArray("u\x3c\x00\x04", 4) + data.left(4), "i",
                                                     QByteArray("u\x40\x00\x10", 4) + data.mid(4)}));
        // Two pieces with pauses of 500 and 100 ms each, then one more of 100 ms.
        QCOMPARE(env.sleeps, (std::vector<quint32>{500, 100, 500, 100, 100}));
        QCOMPARE(device->getProgress(), 100);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sensor->memory + 60), 20), data);

        quint8 back[20] = {};
        QVERIFY(device->readMemory(60, 20, back)); // the unawaited "i" replies are skipped
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(back), 20), data);

        sensor->commands.clear();
        // Nothing to write counts as success at once: no command goes out, the null pointer is
        // accepted and the progress is complete.
        QVERIFY(device->writeMemory(0x100, 0, nullptr));
        QVERIFY(sensor->commands.isEmpty());
        QCOMPARE(device->getProgress(), 100);

        QByteArray large(300, '\0');
        for (int i = 0; i < large.size(); ++i)
            large[i] = char(i * 7);
        // 0x1F0 lies 16 bytes before 0x200, which makes the first piece short. The result is read
        // back with readMemoryBlock, as 300 bytes are more than one read command may ask for.
        QVERIFY(device->writeMemory(0x1F0, 300, bytes(large)));
        QCOMPARE(sensor->commandsStartingWith('u').size(), 6); // 16 + 4 x 64 + 28
        QByteArray readBack(300, '\0');
        QVERIFY(device->readMemoryBlock(0x1F0, 300, reinterpret_cast<quint8 *>(readBack.data())));
        QCOMPARE(readBack, large);

        sensor->commands.clear();
        // A range is checked as a whole: two bytes from 0x3FFF on would leave the 0x4000 bytes of
        // memory, so not even the first is written. The result is -1 for a refusal, otherwise the
        // number of bytes written.
        QCOMPARE(device->writeMemoryRange(0x3FFF, 2, bytes(large)), -1);
        QCOMPARE(device->writeMemoryRange(0x4000, 1, bytes(large)), -1);
        QCOMPARE(device->writeMemoryRange(0x3FFF, 1, bytes(large)), 1);
        QCOMPARE(sensor->commandsStartingWith('u').size(), 1);
    }

    // Two limits meet here: address plus count may not pass 0x4000, and the count has one byte in
    // the command, so 255 is the most a single read can ask for.
    void readMemoryBounds_data()
    {
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("count");
        QTest::addColumn<bool>("ok");
        QTest::newRow("last byte") << 0x3FFFu << 1u << true;
        QTest::newRow("past the end") << 0x3FFFu << 2u << false;
        QTest::newRow("address 0x4000") << 0x4000u << 1u << false;
        QTest::newRow("256 bytes") << 0u << 256u << false;
        QTest::newRow("255 bytes") << 0u << 255u << true;
    }
    void readMemoryBounds()
    {
        QFETCH(uint, address);
        QFETCH(uint, count);
        QFETCH(bool, ok);
        device_ptr device = open("Dunel 5.16");
        QVERIFY(device);
        sensor->memory[0x3FFF] = 0x5A;
        // Large enough for the 256 bytes of the row that must be refused, so a wrongly accepted
        // read fails the test without overrunning the buffer.
        quint8 buffer[256];
        QCOMPARE(device->readMemory(address, count, buffer), ok);
        QCOMPARE(sensor->commands.size(), ok ? 1 : 0); // a refused read sends nothing
        if (address == 0x3FFF && ok)
            QCOMPARE(buffer[0], quint8(0x5A));
    }

    void frequenciesAndCalibration()
    {
        device_ptr device = open("Ravix 5.2");
        QVERIFY(device);
        sensorfrequency f;
        QVERIFY(f.loadPreset(3));
        device->setFrequencies(f);
        QVERIFY(device->writeFrequencies());
        quint8 raw[12];
        // Reads the bytes back from the sensor's memory, where the frequency record starts at
        // 0x2000, and decodes them into a new object. Comparing with the device's own copy would
        // not prove that anything was written.
        QVERIFY(device->readMemory(0x2000, 12, raw));
        sensorfrequency back;
        QVERIFY(back.fromBytes(raw, 12));
        QCOMPARE(back, f);

        calibrationTable &table = device->getCalibration();
        QVERIFY(table.loadDefaults("40mhz+p"));
        // One added point with a sign and a coefficient, so that the round trip covers more than
        // the loaded defaults.
        calibrationPoint p;
        p.value = 54;
        p.negative = true;
        p.coefficient[1] = 0.5;
        table.addPoint(0, 0, p);
        QVERIFY(device->writeCalibration());
        QCOMPARE(device->writeCalibrationV2(), 0);

        // The calibration image starts at address 0 and is parsed into an empty table, so each
        // value compared below has passed through the sensor's memory.
        std::vector<quint8> image(calibrationTable::imageSize);
        QVERIFY(device->readMemoryBlock(0, calibrationTable::imageSize, image.data()));
        calibrationTable read;
        QVERIFY(read.parseBlock(image.data(), int(image.size())));
        QCOMPARE(read.getBaseFrequency(), 51800000.0);
        QCOMPARE(read.getRowFrequency(0), 40680000.0);
        QCOMPARE(read.harmonicCount(0), 3);
        QCOMPARE(read.getHarmonic(0, 2).windowLow, 90u);
        QCOMPARE(read.getPoint(0, 0, 54).coefficient[1], 0.5);
        QVERIFY(read.getPoint(0, 0, 54).negative);
    }

    // operation picks the calls to try: "read", "ping" and "write" stand for one, "replies" for
    // all that wait for an answer, "all" for everything. written is the expected result of
    // writeMemoryRange; -1 leaves the write out.
    void misbehaviour_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<int>("written");
        QTest::newRow("memory reply one byte short") << QByteArray("g-short") << QByteArray("read") << -1;
        QTest::newRow("memory reply one byte long") << QByteArray("g-long") << QByteArray("read") << -1;
        QTest::newRow("memory reply length field 0") << QByteArray("g-zero") << QByteArray("read") << -1;
        QTest::newRow("memory reply length field 1001") << QByteArray("g-1001") << QByteArray("read") << -1;
        QTest::newRow("identification length lies") << QByteArray("i-lies") << QByteArray("ping") << -1;
        // Writing waits for no answer, so all 20 bytes count as written even though the sensor
        // says nothing.
        QTest::newRow("silent sensor") << QByteArray("silent") << QByteArray("all") << 20;
        QTest::newRow("endless unrelated packets") << QByteArray("flood") << QByteArray("replies") << -1;
        QTest::newRow("unplugged mid reply") << QByteArray("unplug-read") << QByteArray("read") << -1;
        // The split at 64 puts 4 of the 20 bytes into the first piece, and those are reported when
        // the second piece fails.
        QTest::newRow("unplugged mid write") << QByteArray("unplug-write") << QByteArray("write") << 4;
        QTest::newRow("unplugged") << QByteArray("unplug") << QByteArray("all") << 0;
        QTest::newRow("short writes") << QByteArray("short-write") << QByteArray("all") << 0;
    }
    void misbehaviour()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, operation);
        QFETCH(int, written);
        device_ptr device = open("Dunel 5.16");
        QVERIFY(device);
        for (int i = 0; i < 256; ++i)
            sensor->memory[i] = quint8(i);

        // The faults are set only now, after a normal opening, so that they hit a working device.
        if (fault == "g-short")
            sensor->gLengthDelta = -1;
        else if (fault == "g-long")
            sensor->gLengthDelta = 1;
        else if (fault == "g-zero" || fault == "g-1001" || fault == "i-lies") {
            // Captures the fault by value, since the script is stored in the sensor, which lives
            // longer than this function's variables. Commands it returns false for get the
            // ordinary answer.
            sensor->script = [fault](fakeusb::fake_sensor &s, const QByteArray &cmd) {
                if (fault == "g-zero" && cmd[0] == 'g')
                    s.send(packetWithLength('g', 0, QByteArray(8, 'x')));
                else if (fault == "g-1001" && cmd[0] == 'g')
                    s.send(packetWithLength('g', 1001, QByteArray(1001, 'x')));
                else if (fault == "i-lies" && cmd[0] == 'i')
                    s.send(packetWithLength('i', 5000, QByteArray(40, 'x')));
                else
                    return false;
                return true;
            };
        } else if (fault == "silent") {
            sensor->answer = false;
        } else if (fault == "flood") {
            sensor->answer = false;
            // Data packets come without end while the awaited reply never does. Each read
            // succeeds, so a wait that ends only on a read timeout would go on forever.
            sensor->flood = dataPacket('D', 1, 2, 3, block(1.0f, {{1, 2, 3, 4}}));
        } else if (fault == "unplug-read") {
            // A reply to a read of 100 bytes has 103 with its header. At 8 bytes per transfer no
            // more than 16 have arrived when the third read finds the sensor gone.
            sensor->maxTransfer = 8;
            sensor->unplugAfterReads = 2;
        } else if (fault == "unplug-write") {
            sensor->unplugAfterWrites = 3; // "i", first piece, "i", then gone
        } else if (fault == "unplug") {
            sensor->unplug();
        } else if (fault == "short-write") {
            // Each write claims one byte sent. That is enough for the single letter "i", which
            // then gets no reply, but too little for a memory piece, so 0 bytes count as written.
            sensor->writeResultOverride = 1;
        }

        QElapsedTimer timer;
        timer.start();
        quint8 buffer[255];
        QByteArray data(20, '\x42');
        const bool replies = operation == "replies" || operation == "all";
        if (operation == "read" || replies)
            QVERIFY(!device->readMemory(0, 100, buffer));
        if (operation == "ping" || replies)
            QVERIFY(!device->requestIdent());
        if (replies) {
            QVERIFY(!device->requestStatus());
            QVERIFY(!device->readStatus());
            QVERIFY(!device->sendFrequencyCounts());
        }
        if (operation == "all") {
            double sample[8];
            int count = 8;
            // With nothing to deliver the result is -3, and count is set to 0 so that the caller
            // does not read old samples as new ones.
            QCOMPARE(device->getSensorDataHR(sample, &count, nullptr, nullptr, nullptr, nullptr), -3);
            QCOMPARE(count, 0);
            int harmonics = 5;
            quint16 words[2];
            QVERIFY(!device->doSyncRed(nullptr, nullptr, nullptr, nullptr, &harmonics, words, nullptr, nullptr));
            count = 8;
            QCOMPARE(device->waitForData(sample, &count, nullptr, nullptr, nullptr), -1);
        }
        // writeMemoryRange tells how far it got, writeMemory only whether all 20 bytes went out.
        // In the row unplugged mid write, the sensor is already gone for the second call, which
        // must fail, too.
        if (written >= 0) {
            QCOMPARE(device->writeMemoryRange(60, 20, bytes(data)), written);
            QCOMPARE(device->writeMemory(60, 20, bytes(data)), written == 20);
        }
        QVERIFY(timer.elapsed() < 20000); // every wait had an end
        // Packets read while waiting never pile up beyond the cap per command.
        QVERIFY(device->queuedDataPackets() <= size_t(4 * zelmor_settings::defaultReplyPacketCap));

        // Closing must work whatever the fault was: afterwards the device refuses requests and the
        // lock is free.
        device->close();
        QVERIFY(!device->isOpen());
        QVERIFY(!device->requestIdent());
        QVERIFY(!named_lock::is_held(usb_comm_device::lockName("DEV001")));
        std::vector<usb_device_entry> list;
        zelmor2_base::listDevices(list);
        // A lost sensor must leave the list at the next scan; one that merely misbehaved is still
        // there.
        QCOMPARE(list.size(), size_t(sensor->plugged ? 1 : 0));
    }

    // Packets of another type never stop coming, and the cap is raised to 2^30 so that it cannot
    // end the wait in time. What remains is the deadline of 50 ms. The upper bound is generous to
    // allow for a slow machine.
    void replyDeadline()
    {
        device_ptr device = open("Dunel 5.16");
        QVERIFY(device);
        sensor->answer = false;
        sensor->flood = packet('T', QByteArray(12, '\0'));
        QVERIFY(zelmor_settings::setReplyPacketCap(1 << 30));
        QVERIFY(zelmor_settings::setReplyDeadlineMs(50));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!device->requestIdent());
        QVERIFY(timer.elapsed() < 10000);
        // Zero as a deadline and a negative cap are refused.
        QVERIFY(!zelmor_settings::setReplyDeadlineMs(0));
        QVERIFY(!zelmor_settings::setReplyPacketCap(-1));
    }

    void unplugAndReplug()
    {
        device_ptr device = open("Dunel 5.16");
        QVERIFY(device);
        QVERIFY(device->requestIdent());
        sensor->unplug();
        QVERIFY(!device->requestIdent()); // the tool's ping notices
        device->close();
        std::vector<usb_device_entry> list;
        zelmor2_base::listDevices(list);
        QVERIFY(list.empty());
        device.reset();

        // The sensor is still in the bus's list and was only marked as gone. Setting the flag and
        // scanning again gives it a new device record, as plugging the same unit back in would.
        sensor->plugged = true;
        zelmor2_base::listDevices(list);
        QCOMPARE(list.size(), size_t(1));
        QVERIFY(list[0].available);
        device.reset(zelmor2_base::openDevice(list[0].serial));
        QVERIFY(device);
        QVERIFY(device->requestIdent());
    }

    // The expected tick length is the reciprocal of a rate where one is used: 1 / 100000000 = 1e-8
    // and 1 / 50000000 = 2e-8. Firmware 5.16 is the first to take rate 2, while 5.15 takes rate 1;
    // a rate of 0 falls back to a fixed value.
    void timeBase_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint32>("rate1");
        QTest::addColumn<quint32>("rate2");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<double>("seconds");
        QTest::newRow("5.16 without rate") << QByteArray("Dunel 5.16") << 0u << 0u << 5 << 16 << 2.876480531720878e-8;
        QTest::newRow("5.16 uses rate 2") << QByteArray("Dunel 5.16") << 50000000u << 100000000u << 5 << 16 << 1e-8;
        QTest::newRow("5.15 uses rate 1") << QByteArray("Dunel 5.15") << 50000000u << 100000000u << 5 << 15 << 2e-8;
        QTest::newRow("5.15 without rate") << QByteArray("Dunel 5.15") << 0u << 0u << 5 << 15 << 2.876480531720878e-8;
        QTest::newRow("major 4") << QByteArray("Dunel v4.20") << 0u << 0u << 4 << 20 << 2.660406906575954e-8;
        QTest::newRow("major 3") << QByteArray("Dunel 3.9") << 0u << 0u << 3 << 9 << 2.644230826437686e-8;
        // Without a digit both numbers are 0 and the value for major 3 applies. In the next row
        // the single number 7 serves as both major and minor.
        QTest::newRow("no digit") << QByteArray("Dunel") << 0u << 0u << 0 << 0 << 2.644230826437686e-8;
        QTest::newRow("no dot") << QByteArray("7 Dunel") << 0u << 0u << 7 << 7 << 2.876480531720878e-8;
    }
    void timeBase()
    {
        QFETCH(QByteArray, text);
        QFETCH(quint32, rate1);
        QFETCH(quint32, rate2);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(double, seconds);
        ident_spec spec = identFor(text);
        spec.tickRate1 = rate1;
        spec.tickRate2 = rate2;
        // 85 bytes are just enough to hold both rates in the dunel layout. The version bytes of
        // the reply stay at 3 and 12, so the expected numbers can only come from the text.
        spec.totalLength = 85;
        device_ptr device = open(spec);
        QVERIFY(device);
        QCOMPARE(device->firmwareMajor(), major);
        QCOMPARE(device->firmwareMinor(), minor);
        // QCOMPARE compares doubles with a relative tolerance, so a difference still counts at
        // values around 1e-8.
        QCOMPARE(device->secondsPerTick(), seconds);
    }

    void replies()
    {
        device_ptr device = open("Dunel 5.16");
        QVERIFY(device);
        // -300 is what each of the three values holds before the first complete "T" packet of 12
        // bytes.
        QCOMPARE(device->getTValue(0), -300.0f);
        feed(*device, packet('T', zelmortest::f32(1.5f) + zelmortest::f32(-2.0f))); // too short: ignored
        QCOMPARE(device->getTValue(1), -300.0f);
        feed(*device, packet('T', zelmortest::f32(1.5f) + zelmortest::f32(-2.0f) + zelmortest::f32(9.25f)));
        QCOMPARE(device->getTValue(0), 1.5f);
        QCOMPARE(device->getTValue(1), -2.0f);
        QCOMPARE(device->getTValue(2), 9.25f);

        // Data ahead of the status reply is queued by requestStatus, dropped by readStatus.
        sensor->beforeStatus = {dataPacket('D', 0, 1, 2), packet('Q', "q"), dataPacket('H', 0, 0, 9)};
        sensor->statusPayload = QByteArray(1, '\x07');
        QVERIFY(device->requestStatus());
        QCOMPARE(device->queuedDataPackets(), size_t(2));
        // The "Q" packet goes into a queue of its own and is not counted among the data packets.
        QCOMPARE(static_cast<zelmor_dunel *>(device.get())->queuedQPackets(), size_t(1));
        QCOMPARE(device->getStatusByte(), quint8(7));
        sensor->statusPayload = "xyz";
        // The fake sends the same three packets ahead of this reply as well, yet the data queue
        // stays at two. The three-byte payload is kept as a whole, while the status byte from
        // requestStatus stays 7.
        QVERIFY(device->readStatus());
        QCOMPARE(device->queuedDataPackets(), size_t(2));
        QCOMPARE(device->getStatusPayload(), (std::vector<quint8>{'x', 'y', 'z'}));
        QCOMPARE(device->getStatusByte(), quint8(7));
    }

    // One step of the packet counter is worth 24000 fine ticks, while "H" packets carry a stamp in
    // fine ticks. The first packet, and the first after a change between "D", "P" and "H", has
    // nothing to compare with and gives 0.
    void increments_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<QList<int>>("increments");
        QTest::addColumn<QString>("message");
        const QString tooLarge = "Zelmor_ravix.cpp getSensorDataHR() time increment too large. ";
        // The counter has 16 bits: from 65530 to 4 is 10 steps forward, not 65526 back.
        QTest::newRow("counter wraps") << QByteArray("Ravix 5.1")
                                       << QList<QByteArray>{dataPacket('D', 0, 65530, 0), dataPacket('D', 0, 4, 0)}
                                       << QList<int>{0, 10 * 24000} << QString();
        // 10001 steps bring the message and 10000, in the next row, do not. The increment is
        // returned unchanged in both cases; the message only reports it.
        QTest::newRow("10001 steps") << QByteArray("Ravix 5.1")
                                     << QList<QByteArray>{dataPacket('D', 0, 100, 0), dataPacket('D', 0, 10101, 0)}
                                     << QList<int>{0, 10001 * 24000} << tooLarge;
        QTest::newRow("10000 steps") << QByteArray("Dunel 5.1")
                                     << QList<QByteArray>{dataPacket('D', 0, 100, 0), dataPacket('D', 0, 10100, 0)}
                                     << QList<int>{0, 10000 * 24000} << QString();
        QTest::newRow("Quentar text") << QByteArray("Quentar 5.1")
                                      << QList<QByteArray>{dataPacket('P', 0, 0, 0), dataPacket('P', 0, 20000, 0)}
                                      << QList<int>{0, 20000 * 24000}
                                      << QString("Zelmor_quentar.cpp getSensorDataHR() time increment too large. ");
        // The step from "D" to the first "H" gives 0 and no message although the stamp differs.
        // From then on the difference of the stamps counts: 4000 - 1000 = 3000.
        QTest::newRow("H after D, then H")
            << QByteArray("Corvane 5.1")
            << QList<QByteArray>{dataPacket('D', 0, 5, 0), dataPacket('H', 0, 0, 1000), dataPacket('H', 0, 0, 4000)}
            << QList<int>{0, 0, 3000} << QString();
        QTest::newRow("type change") << QByteArray("Ravix 5.1")
                                     << QList<QByteArray>{dataPacket('D', 0, 5, 0), dataPacket('P', 0, 9, 0)}
                                     << QList<int>{0, 0} << QString();
        // A stamp going back is reported in a message but still passed on as -1000, so the caller
        // must cope with negative increments.
        QTest::newRow("H going back") << QByteArray("Ravix 5.1")
                                      << QList<QByteArray>{dataPacket('H', 0, 0, 5000), dataPacket('H', 0, 0, 4000)}
                                      << QList<int>{0, -1000}
                                      << QString("Zelmor_ravix.cpp getSensorDataHR() time increment is negative. ");
    }
    void increments()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, packets);
        QFETCH(QList<int>, increments);
        QFETCH(QString, message);
        device_ptr device = open(text);
        QVERIFY(device);
        // All packets are queued before the first is read, so the number left goes from 1 to 0 in
        // the rows with two packets.
        for (const QByteArray &p : packets)
            feed(*device, p);
        QList<int> got;
        {
            message_capture capture;
            for (int i = 0; i < packets.size(); ++i) {
                // Starts with values that no row expects, so an output that is not written shows
                // up. The null arguments check that a caller may leave out the samples and the
                // level.
                qint32 fine = 12345;
                quint32 stamp = 1;
                int left = -1;
                QCOMPARE(device->getSensorDataHR(nullptr, nullptr, nullptr, &fine, &stamp, &left), 1);
                QCOMPARE(left, packets.size() - 1 - i);
                got.append(fine);
            }
        }
        QCOMPARE(got, increments);
        QCOMPARE(message_capture::messages(), message.isEmpty() ? QStringList() : QStringList{message});
    }

    // A block gives its F first, then four values per entry: size of the first number, its phase,
    // size of the second and its phase to the first. An entry goes in whole or not at all, and
    // count returns how many values were written.
    void fill_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("packetBytes");
        QTest::addColumn<int>("requested");
        QTest::addColumn<QList<double>>("values");
        using zelmortest::entry;
        const entry e1{3, 4, 0, 2};   // |3+4j| = 5, |2j| = 2, arg(2j / (3+4j)) = 36.8699 degrees
        const entry e2{0, 1, -1, 0};  // |j| = 1, |-1| = 1, arg(-1 / j) = 90 degrees
        const entry zero{0, 0, 1, 1}; // first value 0: phase 0
        const double ph1 = 36.869898;
        // After 7.5 and the four values of the first entry one place is left. The next entry needs
        // four and is skipped, but the F of the second block, 8.5, still fits.
        QTest::newRow("Ravix: 6 values over two blocks")
            << QByteArray("Ravix 5.1") << dataPacket('D', 0, 0, 0, block(7.5f, {e1, e2, e1}) + block(8.5f, {e2, e2}))
            << 6 << QList<double>{7.5, 5, 0, 2, ph1, 8.5};
        QTest::newRow("Ravix: all values")
            << QByteArray("Ravix 5.1") << dataPacket('D', 0, 0, 0, block(7.5f, {e1}) + block(8.5f, {e2}))
            << 20 << QList<double>{7.5, 5, 0, 2, ph1, 8.5, 1, 0, 1, 90};
        QTest::newRow("Ravix: 0 values") << QByteArray("Ravix 5.1")
                                         << dataPacket('D', 0, 0, 0, block(7.5f, {e1})) << 0 << QList<double>{};
        QTest::newRow("Ravix: P packet skips 4 bytes")
            << QByteArray("Ravix 5.1") << dataPacket('P', 0, 0, 0, block(2.0f, {e1}, true), 11, 12) << 5
            << QList<double>{2, 5, 0, 2, ph1};
        // The claimed number of entries is not trusted: reading ends with the packet, after the
        // two entries that are there.
        QTest::newRow("Ravix: block claims 255 entries")
            << QByteArray("Ravix 5.1") << dataPacket('D', 0, 0, 0, block(7.5f, {e1, e2}, false, 255)) << 40
            << QList<double>{7.5, 5, 0, 2, ph1, 1, 0, 1, 90};
        QTest::newRow("Dunel: 5 values") << QByteArray("Dunel 5.1") << dataPacket('D', 0, 0, 0, block(9.0f, {e1}))
                                         << 5 << QList<double>{9, 5, 0, 2, ph1};
        // The entry would need five places together with F, so only F is returned and three places
        // remain unused.
        QTest::newRow("Dunel: 4 values give F") << QByteArray("Dunel 5.1")
                                                << dataPacket('D', 0, 0, 0, block(9.0f, {e1})) << 4
                                                << QList<double>{9};
        // The angle to a number of size 0 is undefined and is given as 0. The second number is 1 +
        // j with the size 1.4142.
        QTest::newRow("Dunel: zero first value") << QByteArray("Dunel 5.1")
                                                 << dataPacket('H', 0, 0, 0, block(9.0f, {zero})) << 5
                                                 << QList<double>{9, 0, 0, std::sqrt(2.0), 0};
        // A Corvane adds the packet's two extra numbers after the entries. In the row asking for
        // 3, the entry does not fit but the two numbers do, so they follow F directly.
        QTest::newRow("Corvane: P, 7 values")
            << QByteArray("Corvane 5.1") << dataPacket('P', 0, 0, 0, block(4.0f, {e1}), 1.5f, 2.5f) << 8
            << QList<double>{4, 5, 0, 2, ph1, 1.5, 2.5};
        QTest::newRow("Corvane: 6 of 7") << QByteArray("Corvane 5.1")
                                         << dataPacket('P', 0, 0, 0, block(4.0f, {e1}), 1.5f, 2.5f) << 6
                                         << QList<double>{4, 5, 0, 2, ph1, 1.5};
        QTest::newRow("Corvane: 3 values") << QByteArray("Corvane 5.1")
                                           << dataPacket('P', 0, 0, 0, block(4.0f, {e1}), 1.5f, 2.5f) << 3
                                           << QList<double>{4, 1.5, 2.5};
        QTest::newRow("Corvane: no block") << QByteArray("Corvane 5.1") << dataPacket('P', 0, 0, 0, {}, 1.5f, 2.5f)
                                           << 2 << QList<double>{1.5, 2.5};
        // Here the first number of a later entry has a phase, too: -90 degrees, which is twice the
        // 45 degrees of the first entry with the sign turned. The last value, 90, is the angle of
        // j to the 1 in its own entry.
        QTest::newRow("Quentar: phase to the first entry")
            << QByteArray("Quentar 5.1") << dataPacket('D', 0, 0, 0, block(6.0f, {{1, 1, 1, 0}, {1, 0, 0, 1}}))
            << 9 << QList<double>{6, std::sqrt(2.0), 0, 1, -45, 1, -90, 1, 90};
        // A packet too short for its fixed fields is still queued and read as one packet, but
        // yields no values.
        QTest::newRow("D packet of length 1") << QByteArray("Ravix 5.1") << packet('D', "\x01") << 8
                                              << QList<double>{};
        QTest::newRow("P packet of length 10") << QByteArray("Corvane 5.1") << packet('P', QByteArray(10, '\x01'))
                                               << 8 << QList<double>{};
        // Three bytes cannot hold the four-byte float F, so nothing is taken from them.
        QTest::newRow("block cut inside F") << QByteArray("Dunel 5.1")
                                            << dataPacket('D', 0, 0, 0, QByteArray("\x01\x00\x00", 3)) << 5
                                            << QList<double>{};
    }
    void fill()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, packetBytes);
        QFETCH(int, requested);
        QFETCH(QList<double>, values);
        device_ptr device = open(text);
        QVERIFY(device);
        feed(*device, packetBytes);
        QCOMPARE(device->queuedDataPackets(), size_t(1));
        double sample[40];
        // Marks each place, so that the last check can tell that the one after the returned values
        // was not touched.
        for (double &v : sample)
            v = -999.0;
        int count = requested;
        int left = -1;
        QCOMPARE(device->getSensorDataHR(sample, &count, nullptr, nullptr, nullptr, &left), 1);
        QCOMPARE(count, values.size());
        QCOMPARE(left, 0);
        QCOMPARE(device->queuedDataPackets(), size_t(0));
        for (int i = 0; i < values.size(); ++i) {
            if (!closeTo(sample[i], values[i]))
                QFAIL(qPrintable(QString("value %1: %2, expected %3").arg(i).arg(sample[i]).arg(values[i])));
        }
        QCOMPARE(sample[values.size()], -999.0);
    }

    void levelAndStamp()
    {
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        feed(*device, dataPacket('D', 4096, 7, 0xDEADBEEF));
        feed(*device, dataPacket('H', 8192, 7, 0xDEADBEEF));
        double level = 0;
        quint32 stamp = 0;
        QCOMPARE(device->getSensorDataHR(nullptr, nullptr, &level, nullptr, &stamp, nullptr), 1);
        // The raw level is a share of 8192: 4096 gives 50 percent and 8192 gives 100.
        QCOMPARE(level, 50.0);
        QCOMPARE(stamp, 0xDEADBEEFu);
        QCOMPARE(device->getSensorDataHR(nullptr, nullptr, &level, nullptr, &stamp, nullptr), 1);
        QCOMPARE(level, 100.0);
        // For an "H" packet the stamp output is 0, although the packet carries the same stamp as
        // the "D" before it.
        QCOMPARE(stamp, 0u);
        // An empty queue asks for status; with nothing queued the result is 1 without values.
        int count = 4;
        int left = -1;
        double sample[4];
        QCOMPARE(device->getSensorDataHR(sample, &count, nullptr, nullptr, nullptr, &left), 1);
        QCOMPARE(count, 0);
        QCOMPARE(left, 0);
        // One status request for three reads: the two that found a packet waiting sent nothing.
        QCOMPARE(letters(sensor->commands), QByteArray("S"));
    }

    void modelCommands()
    {
        device_ptr quentar = open("Quentar 5.1");
        QVERIFY(quentar);
        // The text opened above decides the class, so the cast is valid; the calls below exist
        // only on the Quentar class.
        auto *q = static_cast<zelmor_quentar *>(quentar.get());
        feed(*q, packet('W', "wave"));
        feed(*q, packet('Y', "\x11"));
        feed(*q, packet('y', "\x22"));
        QCOMPARE(q->queuedWaveformPackets(), size_t(1));
        // The single bytes of "Y" and "y" packets share one queue, apart from the "W" packets.
        QCOMPARE(q->queuedWaveformBytes(), size_t(2));
        QCOMPARE(q->setWaveform(true), 0);
        QCOMPARE(q->setWaveform(false), 0);
        QCOMPARE(letters(sensor->commands), QByteArray("WNp"));
        QCOMPARE(q->setWaveformParameters(2.5, 1, 2, 3), 1);
        QCOMPARE(q->getWaveformParameter(0), 2.5);
        QCOMPARE(q->reservedSlot23(0, 0, 0), 0);
        // Closed here, so that its closing commands go to its own sensor before open() plugs in
        // the next one.
        quentar.reset();

        device_ptr dunel = open("Dunel 5.16");
        QVERIFY(dunel);
        // -6 is the answer of a model without waveforms. No command is sent for it, as the list
        // compared below starts with "q".
        QCOMPARE(dunel->setWaveform(true), -6);
        QCOMPARE(dunel->setWaveformParameters(1, 2, 3, 4), -6);
        QVERIFY(static_cast<zelmor_dunel *>(dunel.get())->sendQ());
        QVERIFY(dunel->sendCommandB(10, 100));
        QVERIFY(dunel->sendWordPair(0x1234, 0xABCD)); // firmware 5
        const QByteArray payload(252, 'p');
        // The length field of this frame counts its three header bytes: 252 + 3 = 255, sent as
        // 0xff, 0x00. One more byte is refused.
        QVERIFY(dunel->sendFramed(bytes(payload), 252));
        QVERIFY(!dunel->sendFramed(bytes(payload + "x"), 253));
        QVERIFY(dunel->sendCommandA(0x42));
        QVERIFY(dunel->sendX(0x33));
        QCOMPARE(dunel->getXValue(), quint8(0x33));
        // Shows the bytes on the wire: 100 in sendCommandB goes out as 0x3f, and the two words go
        // low byte first, 0x1234 as 0x34, 0x12. The refused frame has left no trace.
        QCOMPARE(sensor->commands,
                 (QList<QByteArray>{"q", QByteArray("B\x0a\x00\x3f", 4), QByteArray("c\x34\x12\xcd\xab"),
                                    QByteArray(">\xff\x00", 3) + payload, "A\x42", "x\x33"}));
        dunel.reset();

        ident_spec old = identFor("Dunel 4.9");
        device_ptr older = open(old);
        QVERIFY(older);
        // Firmware 4 does not get the word pair; the call fails before anything is sent.
        QVERIFY(!older->sendWordPair(1, 2));
        QVERIFY(sensor->commands.isEmpty());
    }

    // Valid are 0 and 10 to 5000 ms, tested at and just outside the limits. The value goes out low
    // byte first: 5000 is 0x1388, hence 0x88, 0x13.
    void rate_data()
    {
        QTest::addColumn<uint>("ms");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("9 refused") << 9u << QByteArray();
        QTest::newRow("5001 refused") << 5001u << QByteArray();
        QTest::newRow("0") << 0u << QByteArray("R\0\0", 3);
        QTest::newRow("10") << 10u << QByteArray("R\x0a\0", 3);
        QTest::newRow("5000") << 5000u << QByteArray("R\x88\x13", 3);
    }
    void rate()
    {
        QFETCH(uint, ms);
        QFETCH(QByteArray, command);
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        QCOMPARE(device->setRate(ms), !command.isEmpty());
        QCOMPARE(sensor->commands, command.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{command});
        // A refused rate leaves the earlier one in force, here the 100 ms a new device starts
        // with.
        QCOMPARE(device->getRateMs(), command.isEmpty() ? 100u : ms);
    }

    void settingsRecord()
    {
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        // The word is at the end, low byte first: 1300 is 0x0514, sent as 0x14, 0x05. Before it is
        // the level as a share of 8192, so 50 percent is 4096, sent as 0x00, 0x10.
        QVERIFY(device->setSettings(true, 1300, 50.0, 1, 0));
        QCOMPARE(sensor->commands,
                 QList<QByteArray>{QByteArray("s\x08\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x10\x14\x05", 15)});
        sensor->commands.clear();
        // 99.99 percent of 8192 is 8191.18 and is cut to 8191, sent as 0xff, 0x1f. The last
        // argument of 5 stands at byte 7 and, being nonzero, makes a "p" follow the record.
        QVERIFY(device->setSettings(false, 1300, 99.99, 1, 5));
        QCOMPARE(sensor->commands,
                 (QList<QByteArray>{QByteArray("s\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00\xff\x1f\x14\x05", 15),
                                    "p"}));
        sensor->commands.clear();
        // The value needs more than 16 bits. Only the low 16, 0x0203, go out as 0x03, 0x02, while
        // the device remembers the full number.
        QVERIFY(device->setSettingsWord(0x10203));
        QVERIFY(device->setSettingsValueA(2)); // valueB is 5: "p" follows
        QCOMPARE(letters(sensor->commands), QByteArray("ssp"));
        QCOMPARE(sensor->commands[0].mid(13), QByteArray("\x03\x02", 2));
        QCOMPARE(device->getSettingsWord(), 0x10203u);
    }

    void sampleSteps()
    {
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        const QByteArray f = block(1.0f, {});
        feed(*device, dataPacket('D', 0, 10, 0, f));
        feed(*device, dataPacket('D', 0, 13, 0, f));
        // Six stamps 30000 apart give 0 and then five increments of 30000, each one step of 24000
        // and 6000 over.
        for (quint32 i = 0; i < 6; ++i)
            feed(*device, dataPacket('H', 0, 0, 30000 * i, f));
        QList<int> steps;
        QList<int> more;
        for (int i = 0; i < 8; ++i) {
            double sample[1];
            int count = 1;
            int coarse = -1;
            int moreFlag = 100;
            QCOMPARE(device->getSensorData(sample, &count, nullptr, &coarse, nullptr, &moreFlag), 1);
            QCOMPARE(count, 1);
            steps.append(coarse);
            more.append(moreFlag);
        }
        // The remainders add up to 6000, 12000, 18000 and 24000. A carry of one full step is
        // allowed to stand; the fifth makes it 30000, which gives the second step in the last
        // entry and leaves 6000.
        QCOMPARE(steps, (QList<int>{0, 3, 0, 1, 1, 1, 1, 2}));
        QCOMPARE(device->getTickCarry(), 6000);
        // The flag turns 1 with the read that empties the queue and is 0 before that.
        QCOMPARE(more, (QList<int>{0, 0, 0, 0, 0, 0, 0, 1}));
    }

    // Stamps that run backwards for longer than the carry could once hold: the carry
    // stays within one step, and steps plus carry account for every fine tick.
    void carryWithStampsGoingBack()
    {
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        const QByteArray f = block(1.0f, {});
        const int step = zelmor2_base::fineTicksPerStep;
        // Starts in the middle of the 32-bit range and goes down by one tick less than a step each
        // time, so each increment leaves the largest possible remainder.
        quint32 stamp = 0x80000000u;
        // 64 bits, because the sum reaches about -2.2e9, which no longer fits into 32.
        qint64 fineSum = 0;
        qint64 coarseSum = 0;
        qint32 carryMin = 0;
        qint32 carryMax = 0;
        // 92000 x 23999 is about 2.208e9, beyond the 2147483647 a 32-bit carry can hold, so
        // remainders that merely pile up would overflow before the end.
        const int calls = 92000;
        message_capture capture; // one "negative" debug text per call
        for (int done = 0; done < calls;) {
            // Fed in portions of 1000 to stay below the queue's limit of 4096; dropped packets
            // would spoil the sums.
            for (int i = 0; i < 1000; ++i) {
                feed(*device, dataPacket('H', 0, 0, stamp, f));
                // The very first packet has no predecessor and gives an increment of 0, so it is
                // left out of the expected sum.
                if (done + i > 0)
                    fineSum -= step - 1;
                stamp -= quint32(step - 1);
            }
            for (int i = 0; i < 1000; ++i, ++done) {
                double sample[1];
                int count = 1;
                int coarse = 0;
                QCOMPARE(device->getSensorData(sample, &count, nullptr, &coarse, nullptr, nullptr), 1);
                QCOMPARE(count, 1);
                coarseSum += coarse;
                carryMin = qMin(carryMin, device->getTickCarry());
                carryMax = qMax(carryMax, device->getTickCarry());
            }
            // Each read adds a message, so the list is emptied per portion to keep it from growing
            // to 92000 texts.
            message_capture::messages().clear();
        }
        QVERIFY2(carryMin >= -step && carryMax <= step, qPrintable(QString("%1 %2").arg(carryMin).arg(carryMax)));
        // Holds however a remainder is split: -23999 may be 0 steps with a carry of -23999 or -1
        // step with a carry of 1. Both bounds above are inclusive, since the carry may equal a
        // full step.
        QCOMPARE(coarseSum * step + device->getTickCarry(), fineSum);
    }

    // A sensor that streams unasked: each queue keeps the newest 4,096 entries and the
    // drops are logged at most once a second, every one of them counted.
    void queueCap_data()
    {
        // One row per queue, as each has its own container and its own way in; the text selects a
        // model that has that queue.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<char>("type");
        QTest::newRow("data packets") << QByteArray("Dunel 5.16") << 'D';
        QTest::newRow("Q packets") << QByteArray("Corvane 5.1") << 'Q';
        QTest::newRow("W packets") << QByteArray("Quentar 5.1") << 'W';
        QTest::newRow("Y bytes") << QByteArray("Quentar 5.1") << 'Y';
    }
    void queueCap()
    {
        QFETCH(QByteArray, text);
        QFETCH(char, type);
        quint32 now = 70000;
        // The hook reads the local variable by reference, so adding to now moves the device's
        // clock. The device is declared later and is therefore destroyed while the variable still
        // exists.
        zelmor_platform::set_tick_hook([&now] { return now; });
        device_ptr device = open(text);
        QVERIFY(device);
        const auto queued = [&device, type]() -> size_t {
            switch (type) {
            case 'D':
                return device->queuedDataPackets();
            case 'Q':
                return static_cast<corvane *>(device.get())->queuedQPackets();
            case 'W':
                return static_cast<zelmor_quentar *>(device.get())->queuedWaveformPackets();
            default:
                return static_cast<zelmor_quentar *>(device.get())->queuedWaveformBytes();
            }
        };
        int sent = 0;
        // Numbers the packets through all bursts with the running value of sent. For data packets
        // the number is also the stamp, which tells later which ones have survived.
        const auto burst = [&sent, type](int n) {
            std::vector<QByteArray> packets;
            for (int i = 0; i < n; ++i, ++sent)
                packets.push_back(type == 'D' ? dataPacket('D', 0, quint16(sent), quint32(sent), block(1.0f, {}))
                                              : packet(type, zelmortest::le32(quint32(sent))));
            return packets;
        };

        message_capture capture;
        // The 3000 packets are read while waiting for the status reply. The second burst replaces
        // the first and brings the total to 6000, so 1904 have to go at a limit of 4096, with a
        // single message.
        sensor->beforeStatus = burst(3000); // arriving ahead of the status replies
        QVERIFY(device->requestStatus());
        sensor->beforeStatus = burst(3000);
        QVERIFY(device->requestStatus());
        QCOMPARE(queued(), size_t(zelmor2_base::maxQueued));
        QCOMPARE(message_capture::messages().size(), 1); // within the same second
        sensor->beforeStatus = burst(1);
        // 999 ms later a further drop is still silent; the millisecond after that completes the
        // second, and the next drop is logged.
        now += 999;
        QVERIFY(device->requestStatus());
        QCOMPARE(message_capture::messages().size(), 1);
        sensor->beforeStatus = burst(1);
        now += 1;
        QVERIFY(device->requestStatus());
        QCOMPARE(message_capture::messages().size(), 2);
        QCOMPARE(queued(), size_t(zelmor2_base::maxQueued));

        int reported = 0;
        const QRegularExpression re("^Receive queue full \\(4096 entries\\): (\\d+) oldest dropped$");
        for (const QString &m : message_capture::messages()) {
            const QRegularExpressionMatch match = re.match(m);
            QVERIFY2(match.hasMatch(), qPrintable(m));
            reported += match.captured(1).toInt();
        }
        // The counts in the two messages must add up to all drops, including the silent ones: 6002
        // packets sent less 4096 kept makes 1906.
        QCOMPARE(reported, sent - int(zelmor2_base::maxQueued));

        if (type == 'D') { // the oldest went; the newest are read in order
            quint32 stampOut = 0;
            QCOMPARE(device->getSensorDataHR(nullptr, nullptr, nullptr, nullptr, &stampOut, nullptr), 1);
            // Stamps 0 to 1905 were dropped, so the first packet read is number 1906.
            QCOMPARE(stampOut, quint32(sent - int(zelmor2_base::maxQueued)));
        }
    }

    void averages()
    {
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        using zelmortest::entry;
        feed(*device, dataPacket('D', 5, 0, 0, block(2.0f, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}})));
        feed(*device, packet('D', "\x01")); // too short for its fields: not counted
        feed(*device, dataPacket('P', 0, 0x0102, 0x00050000, block(4.0f, {{3, 4, 5, 6}, {7, 8, 9, 10}, {1, 1, 1, 1}})));
        // claims 200 entries, holds 3; the words come from the last packet: level, as the stamp's low half is 0
        feed(*device, dataPacket('D', 77, 0, 0x00090000, block(6.0f, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, false, 200)));
        double a[32], b[32], c[32], d[32];
        int harmonics = 5;
        quint16 words[2] = {0, 0};
        // Starts at 99 so that the 0 expected below shows the stamp was written.
        quint64 stamp = 99;
        float first = 0;
        // Averages over all queued packets, taking them off the queue. Three of the four count: F
        // gives (2 + 4 + 6) / 3 = 4 and the first number (1 + 3 + 1) / 3. The entry count returns
        // as 3, down from the 5 asked for.
        QVERIFY(device->doSyncRed(a, b, c, d, &harmonics, words, &stamp, &first));
        QCOMPARE(harmonics, 3);
        QCOMPARE(first, 4.0f);
        QCOMPARE(stamp, quint64(0));
        QCOMPARE(a[0], 5.0 / 3);
        QCOMPARE(b[1], 15.0 / 3);
        QCOMPARE(d[2], 14.0 / 3);
        QCOMPARE(words[0], quint16(77));
        QCOMPARE(words[1], quint16(9));
        QCOMPARE(device->queuedDataPackets(), size_t(0));
        // With data already waiting, no status request is needed.
        QVERIFY(sensor->commands.isEmpty());

        // Nothing arrives: 100 status polls 10 ms apart, then nothing is written.
        a[0] = -1;
        // The call succeeds although no data came. The array keeps its -1, while the value is set
        // to 0.
        harmonics = 4;
        qint32 value = -7;
        QVERIFY(device->readAveragedValue(a, nullptr, nullptr, nullptr, &harmonics, &stamp, &value));
        QCOMPARE(a[0], -1.0);
        QCOMPARE(value, 0);
        QCOMPARE(sensor->commandsStartingWith('S').size(), 100);
        // The pauses lie between the polls, hence 99 for 100 of them.
        QCOMPARE(env.sleeps, std::vector<quint32>(99, 10));
    }

    void waitingForData()
    {
        device_ptr device = open("Ravix 5.1");
        QVERIFY(device);
        QVERIFY(device->setRate(20));
        int polls = 0;
        sensor->script = [&polls](fakeusb::fake_sensor &s, const QByteArray &cmd) {
            if (cmd[0] != 'S')
                return false;
            // The data goes out ahead of the third status reply, because a status request queues
            // the data it meets while waiting for its answer.
            if (++polls == 3)
                s.send(dataPacket('D', 0, 0, 0, block(3.5f, {{3, 4, 0, 2}})));
            s.send(packet('S', "\x01"));
            return true;
        };
        double sample[5];
        int count = 5;
        QCOMPARE(device->waitForData(sample, &count, nullptr, nullptr, nullptr), 1);
        QCOMPARE(count, 5); // the empty polls did not shrink the request
        QCOMPARE(sample[1], 5.0);
        // Two polls without data, each followed by a pause as long as the rate of 20 ms.
        QCOMPARE(env.sleeps, (std::vector<quint32>{20, 20}));

        // Nothing ever arrives: the wait ends.
        env.sleeps.clear();
        QVERIFY(zelmor_settings::setWaitForDataTimeoutMs(200));
        // Puts the third poll out of reach, so the script answers with status only and no data
        // ever arrives.
        polls = -1000;
        count = 5;
        QCOMPARE(device->waitForData(sample, &count, nullptr, nullptr, nullptr), -1);
        QCOMPARE(count, 0);
        // Nine pauses of 20 ms make 180 ms; a tenth would reach the limit of 200.
        QCOMPARE(int(env.sleeps.size()), 9);

        QVERIFY(device->setRate(0)); // polls without pausing
        env.sleeps.clear();
        QCOMPARE(device->waitForData(sample, &count, nullptr, nullptr, nullptr), -1);
        QVERIFY(!env.sleeps.empty());
        // At rate 0 the pause is still called, but with 0 ms each time.
        QVERIFY(std::all_of(env.sleeps.begin(), env.sleeps.end(), [](quint32 ms) { return ms == 0; }));
    }

    void frequencyCounts()
    {
        ident_spec spec = identFor("Dunel 5.16");
        spec.frequencies.assign(2, fakeusb::ident_frequency());
        device_ptr device = open(spec);
        QVERIFY(device);
        // The sum stays 1 even with two frequencies, so only one of them can be counted at a time.
        QCOMPARE(device->getMaxCountSum(), 1u);
        QVERIFY(device->setFrequencyCount(0, 1));
        QVERIFY(!device->setFrequencyCount(0, 2)); // above the frequency's maximum
        QCOMPARE(device->getFrequencyCountValue(0), 1u);
        QVERIFY(!device->setFrequencyCount(2, 0)); // no such frequency
        // Each count is checked on its own here and 1 is allowed for both. The sum is checked only
        // when sending, which then fails without a command.
        QVERIFY(device->setFrequencyCount(1, 1));
        QVERIFY(!device->sendFrequencyCounts()); // sum 2 above 1
        QVERIFY(sensor->commands.isEmpty());
        QVERIFY(device->clearFrequencyCounts());
        QVERIFY(device->setFrequencyCount(1, 1));
        QVERIFY(device->sendFrequencyCounts());
        // After "F" come the number of frequencies and one count for each: 2, then 0 and 1.
        // Clearing has sent nothing, and an "i" follows the counts.
        QCOMPARE(sensor->commands, (QList<QByteArray>{QByteArray("F\x02\x00\x01", 4), "i"}));
    }

    // Calls most of the interface on a closed device: each call must fail at once, without a
    // command to the sensor and without changing stored settings. Closing a second time does
    // nothing.
    void closedDevice()
    {
        device_ptr device = open("Corvane 5.16");
        QVERIFY(device);
        device->close();
        QCOMPARE(letters(sensor->commands), QByteArray("N*"));
        sensor->commands.clear();
        device->close();
        quint8 buffer[4];
        double sample[4];
        int count = 4;
        int harmonics = 3;
        quint16 words[2];
        QVERIFY(!device->readMemory(0, 4, buffer));
        QVERIFY(!device->writeMemory(0, 4, buffer));
        QVERIFY(!device->requestStatus());
        QVERIFY(!device->sendGuardC());
        QVERIFY(!device->setRate(10));
        QVERIFY(!device->startStream());
        QVERIFY(!device->setSettings(true, 1, 1, 1, 1));
        QVERIFY(!device->setSettingsWord(2));
        QCOMPARE(device->getSettingsWord(), 1300u); // refused before anything is stored
        QVERIFY(!device->setAuxValues(1, 2.0, 3.0, 4.0));
        QVERIFY(!device->getAuxValues(nullptr, nullptr, nullptr, nullptr));
        QVERIFY(!device->clearFrequencyCounts());
        QVERIFY(!device->writeFrequencies());
        QVERIFY(!device->writeCalibration());
        QVERIFY(!static_cast<corvane *>(device.get())->sendQ());
        QCOMPARE(device->getSensorDataHR(sample, &count, nullptr, nullptr, nullptr, nullptr), -3);
        QCOMPARE(device->getSensorData(sample, &count, nullptr, nullptr, nullptr, nullptr), -3);
        QVERIFY(!device->doSyncRed(sample, nullptr, nullptr, nullptr, &harmonics, words, nullptr, nullptr));
        // Returns -1 instead of waiting for data that cannot come.
        QCOMPARE(device->waitForData(sample, &count, nullptr, nullptr, nullptr), -1);
        // Covers all calls since the list was cleared, including the second close().
        QVERIFY(sensor->commands.isEmpty());
        QCOMPARE(QByteArray(device->getIdentText().c_str()), QByteArray("Corvane 5.16")); // stored data stays
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_zelmor_device)
#include "tst_zelmor_device.moc"
