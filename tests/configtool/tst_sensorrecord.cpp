// The tool's configuration record over a fake sensor's memory image.

#include "sensor.h"
#include "tool_test_support.h"
#include "zelmor2_base.h"

#include <QtTest>

#include <memory>

using tooltest::configure;
using tooltest::ipv4;
using tooltest::memory;
using tooltest::wholeMemory;

// Runs the configuration record against a simulated sensor whose memory and received commands the
// tests can inspect. init() plugs in a new fake before each test or data row; the test shapes its
// memory, opens a record through openRecord() and compares the record's values, the commands or
// the whole memory with what is expected.
class tst_sensorrecord : public QObject
{
    Q_OBJECT

    zelmortest::environment env;
    fakeusb::sensor_ptr fake;

    // Gives null only when the device does not open. A failed read still gives a record, with ok
    // false, so tests check both.
    std::unique_ptr<Sensor> openRecord()
    {
        zelmor2_base *device = zelmor2_base::openDevice(fake->serial.c_str());
        if (!device)
            return nullptr;
        return std::make_unique<Sensor>(device);
    }

    // Addresses of the 'g' commands in the order sent, low byte first: bytes 0x00 0x20 give
    // 0x2000. The casts to quint8 keep a byte above 0x7F from turning negative.
    QList<int> readAddresses() const
    {
        QList<int> addresses;
        for (const QByteArray &c : fake->commandsStartingWith('g'))
            addresses.append(quint8(c[1]) | (quint8(c[2]) << 8));
        return addresses;
    }

private slots:
    void initTestCase() { QVERIFY(env.setUp()); }

    void init()
    {
        fakeusb::reset();
        fake = fakeusb::plug("ZS0001");
    }

    // Runs after the test function has returned, so its records are already destroyed and no
    // handle may remain open.
    void cleanup()
    {
        fakeusb::reset();
        fake.reset();
        QCOMPARE(fakeusb::openHandles(), 0);
    }

    void readsConfiguredMemory()
    {
        configure(*fake);
        tooltest::logCapture log;
        auto record = openRecord();
        QVERIFY(record);
        QVERIFY(record->ok);
        // Four reads cover the record; the boot menu at 0x3000 is not among them.
        QCOMPARE(readAddresses(), (QList<int>{0x00, 0x20, 0x30, 0x2000}));

        QCOMPARE(record->getProduct(), QString("ZX9"));
        QCOMPARE(record->getDate(), QString("2301"));
        QCOMPARE(record->getRevision(), QString("E"));
        QCOMPARE(record->getSerial(), QString("0042"));
        QCOMPARE(record->getVariant(), QString("V1"));
        QCOMPARE(record->getAdcGainA(), 1.5);
        QCOMPARE(record->getAdcGainB(), 7.5);
        QVERIFY(record->isLvds());
        QVERIFY(!record->isOutputDisabled());
        QCOMPARE(record->getSensorType(), quint8(1));
        QCOMPARE(record->getPgaGainA(), quint8(10));
        QCOMPARE(record->getPgaGainB(), quint8(20));
        QCOMPARE(record->getTempCoeffX(), qint16(-5000));
        QCOMPARE(record->getTempCoeffY(), qint16(100));
        QCOMPARE(record->getDefaultFrequency(), quint8(7));
        QCOMPARE(record->getDefaultHarmonics(), quint8(3));
        QVERIFY(record->isHttpWatchdog());
        QVERIFY(record->isDebugInfo());
        QVERIFY(record->isPulseOnBoot());
        QVERIFY(!record->isPulseMode());
        QVERIFY(record->isIntermodulation());
        QVERIFY(!record->isIndividualGains());
        QCOMPARE(record->getIp(), ipv4(192, 168, 1, 10));
        QCOMPARE(record->getNetMask(), ipv4(255, 255, 255, 0));
        QCOMPARE(record->getGateway(), ipv4(192, 168, 1, 1));
        QCOMPARE(record->getDns(), ipv4(8, 8, 8, 8));
        sensorfrequency preset3;
        preset3.loadPreset(3);
        QCOMPARE(record->frequencies, preset3);

        QVERIFY(log.lines.contains("Frequencies read: Low: 800000, Base: 1000000, High: 1200000"));
        QVERIFY(log.lines.contains("Is Intermodulation Enabled :: 8"));
        QVERIFY(!log.lines.contains("Failed to read memory from sensor"));
        QVERIFY(record->getDevice()->isOpen());
    }

    void erasedMemoryReadsEmpty()
    {
        // The fake's memory starts erased (0xFF everywhere); only the frequencies are set.
        sensorfrequency defaults;
        quint8 bytes[12];
        defaults.toBytes(bytes, 12);
        tooltest::poke(*fake, 0x2000, QByteArray(reinterpret_cast<const char *>(bytes), 12));
        auto record = openRecord();
        QVERIFY(record && record->ok);
        // Text fields filled with 0xFF count as empty, whereas the gain, sensor type and address
        // below have no such rule and show what the set bits stand for: 7.5, 0xFF and 0xFFFFFFFF.
        for (const QString &text : {record->getProduct(), record->getDate(), record->getRevision(),
                                    record->getSerial(), record->getVariant()})
            QVERIFY(text.isEmpty());
        QVERIFY(!record->isLvds());
        QVERIFY(!record->isOutputDisabled());
        QCOMPARE(record->getAdcGainA(), 7.5);
        QCOMPARE(record->getSensorType(), quint8(0xFF));
        QVERIFY(!record->isHttpWatchdog());
        QCOMPARE(record->getIp(), 0xFFFFFFFFu);
    }

    // The first failure ends the reading of the blocks below 0x2000, but the frequencies are still
    // tried: with 0x20 failing, 0x30 is skipped and 0x2000 follows.
    void failedReadLeavesRecordInvalid_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<QList<int>>("attempted");
        QTest::newRow("identity") << 0x00 << QList<int>{0x00, 0x2000};
        QTest::newRow("settings") << 0x20 << QList<int>{0x00, 0x20, 0x2000};
        QTest::newRow("network") << 0x30 << QList<int>{0x00, 0x20, 0x30, 0x2000};
        QTest::newRow("frequencies") << 0x2000 << QList<int>{0x00, 0x20, 0x30, 0x2000};
    }

    void failedReadLeavesRecordInvalid()
    {
        QFETCH(int, failing);
        QFETCH(QList<int>, attempted);
        configure(*fake);
        // Answers true for one command only, the 'g' that carries the failing address, decoded as
        // in readAddresses(). The size is tested first so that a shorter command is not indexed
        // past its end.
        fake->script = [failing](fakeusb::fake_sensor &, const QByteArray &cmd) {
            return cmd.size() >= 4 && cmd[0] == 'g' && (quint8(cmd[1]) | (quint8(cmd[2]) << 8)) == failing;
        };
        tooltest::logCapture log;
        auto record = openRecord();
        QVERIFY(record);
        QVERIFY(!record->ok);
        QCOMPARE(readAddresses(), attempted);
        QVERIFY(log.lines.contains("Failed to read memory from sensor"));
        // Memory holds preset 3, whose low frequency is 800000, so these numbers show that the
        // record logs other values when the read fails.
        if (failing == 0x2000)
            QVERIFY(log.lines.contains("Frequencies read: Low: 12560000, Base: 13560000, High: 14560000"));
        // The device is closed and its lock released: the sensor can be opened again.
        QVERIFY(!record->getDevice()->isOpen());
        QCOMPARE(fakeusb::openHandles(), 0);
        // Without this the second opening would meet the same failure. The first record still
        // exists at that point, so it must not hold the sensor.
        fake->script = nullptr;
        auto again = openRecord();
        QVERIFY(again && again->ok);
    }

    void settersChangeOnlyTheRecord()
    {
        configure(*fake);
        auto record = openRecord();
        QVERIFY(record && record->ok);
        // Taken after opening, so only the setters lie between the two images.
        const QByteArray before = wholeMemory(*fake);

        record->setProduct("ABCDEFGHIJ");
        QCOMPARE(record->getProduct(), QString("ABCDEFGH"));
        // Shorter than the stored 2301, so the old last two digits must not show through.
        record->setDate("24");
        QCOMPARE(record->getDate(), QString("24"));
        record->setAdcGains(6.0, 0.5);
        QCOMPARE(record->getAdcGainA(), 6.0);
        QCOMPARE(record->getAdcGainB(), 0.5);
        record->setAdcGains(8.0, 7.5); // 16 << 4 keeps only its low 8 bits
        QCOMPARE(record->getAdcGainA(), 0.0);
        QCOMPARE(record->getAdcGainB(), 7.5);

        // Single flags leave their neighbours alone.
        record->setOutputDisabled(true);
        QVERIFY(record->isLvds() && record->isOutputDisabled());
        record->setPulseMode(true);
        record->setDebugInfo(false);
        QVERIFY(record->isPulseMode() && record->isPulseOnBoot() && record->isIntermodulation());
        QVERIFY(!record->isDebugInfo());

        record->setTempCoeffs(-1, 5000);
        QCOMPARE(record->getTempCoeffX(), qint16(-1));
        QCOMPARE(record->getTempCoeffY(), qint16(5000));

        record->setNetwork(false, false, ipv4(10, 0, 0, 2), ipv4(255, 0, 0, 0), ipv4(10, 0, 0, 1), ipv4(1, 1, 1, 1));
        QVERIFY(!record->isHttpWatchdog());
        QCOMPARE(record->getIp(), ipv4(10, 0, 0, 2));
        QCOMPARE(record->getDns(), ipv4(1, 1, 1, 1));
        // With both switches on, the addresses passed are dropped and read back as 0.
        record->setNetwork(true, true, 0xFFFFFFFFu, 1, 2, 3);
        QVERIFY(record->isHttpWatchdog());
        QCOMPARE(record->getIp(), 0u);
        QCOMPARE(record->getNetMask(), 0u);
        QCOMPARE(record->getGateway(), 0u);
        QCOMPARE(record->getDns(), 0u);

        // Unchanged memory alone would not reveal a write of identical bytes, so the commands are
        // checked as well.
        QVERIFY(fake->commandsStartingWith('u').isEmpty());
        QCOMPARE(wholeMemory(*fake), before);
    }

    void writesTouchOnlyTheirRange_data()
    {
        QTest::addColumn<bool>("bootMenu");
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("network words")
            << false << 0x30
            << QByteArray::fromHex("0200000A000000FF0100000A01010101");
        // configure() fills these 64 bytes with 0x5A, so clearing them to 0xFF is visible.
        QTest::newRow("boot menu") << true << 0x3000 << QByteArray(64, '\xFF');
    }

    void writesTouchOnlyTheirRange()
    {
        QFETCH(bool, bootMenu);
        QFETCH(int, address);
        QFETCH(QByteArray, expected);
        configure(*fake);
        auto record = openRecord();
        QVERIFY(record && record->ok);
        // Everything else in the record changes too, but only its network words go out.
        record->setProduct("OTHER");
        record->setAdcGains(2.0, 2.0);
        record->setStartupDefaults(1, 1);
        record->setNetwork(false, false, ipv4(10, 0, 0, 2), ipv4(255, 0, 0, 0), ipv4(10, 0, 0, 1), ipv4(1, 1, 1, 1));
        record->setFrequencies(1, 2, 3);

        // The expected image is the current memory with only the target range replaced; comparing
        // all of it also catches a stray write elsewhere.
        QByteArray image = wholeMemory(*fake);
        image.replace(address, expected.size(), expected);
        QVERIFY(bootMenu ? record->clearBootMenu() : record->writeConfiguration());
        QCOMPARE(wholeMemory(*fake), image);
    }

    void writeFailureIsReported()
    {
        configure(*fake);
        auto record = openRecord();
        QVERIFY(record && record->ok);
        const QByteArray before = wholeMemory(*fake);
        // Set after opening, so that only the two writes under test are cut short.
        fake->writeResultOverride = 3; // short writes
        QVERIFY(!record->writeConfiguration());
        QVERIFY(!record->clearBootMenu());
        QCOMPARE(wholeMemory(*fake), before);
    }

    void pingFailsAndClosesWhenUnplugged()
    {
        configure(*fake);
        auto record = openRecord();
        QVERIFY(record && record->ok);
        // Two pings in a row show that a successful one leaves the device usable.
        QVERIFY(record->ping());
        QVERIFY(record->ping());
        fake->unplug();
        QVERIFY(!record->ping());
        QVERIFY(!record->getDevice()->isOpen());
        QCOMPARE(fakeusb::openHandles(), 0);
        // The failed ping has already closed the device, so this one must fail without an open
        // handle.
        QVERIFY(!record->ping());
    }
};

// Needs no display, as it creates a QCoreApplication. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_sensorrecord)
#include "tst_sensorrecord.moc"
