// Frequency presets and the calibration table.

#include "calibrationtable.h"
#include "sensorfrequency.h"
#include "zelmor_test_support.h"

#include <QtTest>

#include <cstring>
#include <ctime>

using zelmortest::le16;

namespace {

// Stores v low byte first at offset and offset + 1. The cast to quint16 comes before the shift so
// that negative counts keep their two's complement bytes: -1 becomes FF FF and 5 becomes 05 00.
// The index is not checked, so the caller must keep offset + 1 inside the image.
void put16(std::vector<quint8> &image, int offset, qint16 v)
{
    image[size_t(offset)] = quint8(quint16(v) & 0xFF);
    image[size_t(offset) + 1] = quint8(quint16(v) >> 8);
}

// Overwrites eight bytes with the double as the host holds it. memcpy is used because the field
// offsets in a block need not be aligned for a double.
void putDouble(std::vector<quint8> &image, int offset, double d)
{
    std::memcpy(&image[size_t(offset)], &d, sizeof d); // little-endian host
}

void putFloat(std::vector<quint8> &image, int offset, float f)
{
    std::memcpy(&image[size_t(offset)], &f, sizeof f);
}

// The eight coefficients rise by 0.1 from base, so base 1.0 gives 1.0, 1.1 and so on up to 1.7. As
// they all differ, a coefficient stored in the wrong place shows up in a comparison.
calibrationPoint point(quint32 value, bool negative, double base)
{
    calibrationPoint p;
    p.value = value;
    p.negative = negative;
    for (int i = 0; i < 8; ++i)
        p.coefficient[i] = base + 0.1 * i;
    return p;
}

// One row, one harmonic (window 10..20), one point: the block is 78 bytes.
std::vector<quint8> smallV4Image()
{
    // The 78 bytes are a 28 byte head, a 10 byte row head, 6 bytes for the harmonic and 34 for the
    // point. rejectedBlocks() patches fields at fixed offsets in this layout, so adding a row,
    // harmonic or point here shifts what it hits.
    calibrationTable t;
    t.setBaseFrequency(52570000);
    const int row = t.addRow(13560000);
    const int h = t.addHarmonic(row, 10, 20);
    t.addPoint(row, h, point(15, false, 1.0));
    std::vector<quint8> image(calibrationTable::imageSize, 0);
    const int n = t.serialiseV4(image.data() + calibrationTable::blockAddress, 4096);
    Q_ASSERT(n == 78);
    return image;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once per row of that
// partner. The tests share no state: each builds its own tables and images, so they can be run
// singly or reordered. Frequency presets come first, then the default tables, the block formats in
// both directions, the lookup of points and the scrambling.
class tst_zelmor_tables : public QObject
{
    Q_OBJECT

private slots:
    void presets_data()
    {
        // QFETCH finds a column by its name and type, so both must agree with the fetches in
        // presets(). A mismatch stops the test at run time, not at compile time.
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("low");
        QTest::addColumn<quint32>("base");
        QTest::addColumn<quint32>("high");
        QTest::newRow("first") << 0 << true << 300000u << 350000u << 400000u;
        QTest::newRow("13.56 MHz") << 7 << true << 12560000u << 13560000u << 14560000u;
        QTest::newRow("120 MHz") << 11 << true << 119000000u << 120000000u << 123000000u;
        // Index 12 is accepted and 13 refused, while 0 is accepted and -1 refused, so both ends of
        // the range are tried from either side.
        QTest::newRow("unlocked") << 12 << true << 100000u << 13560000u << 150000000u;
        // For a refused index the expected 1, 2, 3 are the values presets() stores before the
        // call, which means a failed load must leave the object as it was.
        QTest::newRow("13 refused") << 13 << false << 1u << 2u << 3u;
        QTest::newRow("-1 refused") << -1 << false << 1u << 2u << 3u;
    }
    void presets()
    {
        QFETCH(int, index);
        QFETCH(bool, ok);
        sensorfrequency f;
        f.low = 1;
        f.base = 2;
        f.high = 3;
        QCOMPARE(f.loadPreset(index), ok);
        QFETCH(quint32, low);
        QFETCH(quint32, base);
        QFETCH(quint32, high);
        QCOMPARE(f.low, low);
        QCOMPARE(f.base, base);
        QCOMPARE(f.high, high);
    }

    void byteForm()
    {
        // A default object equals preset 7. The bytes are low, base and high, each as 32 bits with
        // the low byte first: 80 a6 bf 00 is 0x00BFA680, which is 12560000.
        const sensorfrequency standard;
        quint8 bytes[12];
        QVERIFY(standard.toBytes(bytes, sensorfrequency::byteSize()));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(bytes), 12).toHex(' '),
                 QByteArray("80 a6 bf 00 c0 e8 ce 00 00 2b de 00"));

        // The values cover zero, all bits set and a set top bit, which a signed conversion would
        // spoil. They are not in ascending order either, so the byte form must not depend on low
        // being below base or base below high.
        const quint32 values[][3] = {{0, 0xFFFFFFFFu, 0x12345678u}, {1, 2, 3}, {0x80000000u, 7, 0xFFFFFFFEu}};
        for (const auto &v : values) {
            sensorfrequency a;
            a.low = v[0];
            a.base = v[1];
            a.high = v[2];
            // b starts with the default frequencies, so it can equal a only if fromBytes() has
            // replaced them.
            sensorfrequency b;
            QVERIFY(a.toBytes(bytes, 12));
            QVERIFY(b.fromBytes(bytes, 12));
            QCOMPARE(b, a);
        }

        // A wrong size is refused without touching anything (and without aborting).
        quint8 guard[16];
        std::memset(guard, 0xEE, sizeof guard);
        // The expected warning has to be announced before the call that prints it, and one
        // announcement covers one message. That is why it is repeated below; an announced message
        // that does not appear fails the test.
        QTest::ignoreMessage(QtWarningMsg, "sensorfrequency: Expected data passed to have same size as class");
        QVERIFY(!standard.toBytes(guard, 11));
        QCOMPARE(guard[0], quint8(0xEE));
        // Had the refused call copied anything, the fields would read 0xEEEEEEEE from the guard
        // bytes instead of the defaults.
        sensorfrequency kept;
        QTest::ignoreMessage(QtWarningMsg, "sensorfrequency: Expected data passed to have same size as class");
        QVERIFY(!kept.fromBytes(guard, 16));
        QCOMPARE(kept, sensorfrequency());
    }

    void loadDefaults_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("base");
        QTest::addColumn<double>("rowFrequency");
        QTest::addColumn<int>("harmonics");
        QTest::addColumn<int>("lastLow");
        QTest::addColumn<int>("lastHigh");
        QTest::newRow("13MHZ") << QByteArray("13MHZ") << true << 52570000.0 << 13560000.0 << 5 << 143 << 153;
        QTest::newRow("13MHZ+P") << QByteArray("13MHZ+P") << true << 51800000.0 << 13560000.0 << 5 << 78 << 82;
        // The last window of this table is 0 to 0, yet loadDefaults() still expects that harmonic
        // to be marked in use.
        QTest::newRow("81mhz") << QByteArray("81mhz") << true << 52570000.0 << 81000000.0 << 5 << 0 << 0;
        QTest::newRow("40mhz+p") << QByteArray("40mhz+p") << true << 51800000.0 << 40680000.0 << 3 << 90 << 94;
        QTest::newRow("3.39mhz") << QByteArray("3.39MHz") << true << 52570000.0 << 3390000.0 << 5 << 160 << 170;
        // An unknown name fails but still leaves a defined state: the base frequency is 52570000
        // and no row remains. The zeros are what the getters return for the absent row.
        QTest::newRow("11mhz") << QByteArray("11mhz") << false << 52570000.0 << 0.0 << 0 << 0 << 0;
    }
    void loadDefaults()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, ok);
        QFETCH(double, base);
        QFETCH(double, rowFrequency);
        QFETCH(int, harmonics);
        QFETCH(int, lastLow);
        QFETCH(int, lastHigh);
        calibrationTable t;
        // Two rows are present beforehand so that a load which appended its row would be noticed:
        // the count would be 3 instead of 1. For an unknown name both must be gone as well.
        t.addRow(1e6);
        t.addRow(2e6); // replaced
        QCOMPARE(t.loadDefaults(name.constData()), ok);
        QCOMPARE(t.getBaseFrequency(), base);
        QCOMPARE(t.rowCount(), ok ? 1 : 0);
        QCOMPARE(t.getRowFrequency(0), rowFrequency);
        QCOMPARE(t.harmonicCount(0), harmonics);
        // With no harmonics the index below would be -1, so the refused names end here.
        if (!ok)
            return;
        const calibrationHarmonic &last = t.getHarmonic(0, harmonics - 1);
        QCOMPARE(int(last.windowLow), lastLow);
        QCOMPARE(int(last.windowHigh), lastHigh);
        for (int i = 0; i < harmonics; ++i) {
            QVERIFY(t.getHarmonic(0, i).inUse);
            QVERIFY(t.getHarmonic(0, i).points.empty());
        }
    }

    void blockRoundTrip()
    {
        calibrationTable t;
        // The half shows that the base frequency is stored as a double. Near 52 million a float
        // can step only by 4 and would lose it. The two values below are exact in a float, so they
        // can be compared directly.
        t.setBaseFrequency(52570000.5);
        t.setValues(1.25f, -3.5f);
        const int r0 = t.addRow(13560000);
        // The windows run 0 to 9, 10 to 19 and so on up to 50 to 59. Six harmonics are one more
        // than version 4 marks as in use when it is read back, which the inUse check below relies
        // on.
        for (int i = 0; i < 6; ++i)
            t.addHarmonic(r0, quint32(10 * i), quint32(10 * i + 9));
        t.addPoint(r0, 0, point(5, false, 0.1));
        t.addPoint(r0, 0, point(7, true, 0.7));
        // The value 1234 lies far outside the window 50 to 59 of this harmonic, and addPoint() is
        // expected to store it all the same.
        t.addPoint(r0, 5, point(1234, true, -2.3));
        const int r1 = t.addRow(40680000);
        t.addHarmonic(r1, 100, 200);
        t.addPoint(r1, 0, point(150, false, 1e-3));

        std::vector<quint8> image(calibrationTable::imageSize, 0);
        // The clock is read before serialising, and the stamp in the block may fall in the same
        // second, so the later comparison has to allow equality.
        const time_t before = std::time(nullptr);
        const int length = t.serialiseV4(image.data() + calibrationTable::blockAddress, 4096);
        // The head takes 28 bytes, the first row 10 + 36 + 102 = 148 and the second 10 + 6 + 34 =
        // 50, together 226.
        QCOMPARE(length, 28 + (10 + 6 * 6 + 3 * 34) + (10 + 6 + 34));
        // The length is also stored in the image at absolute offset 66, low byte first, so 226
        // appears as E2 00.
        QCOMPARE(int(image[66] | (image[67] << 8)), length);

        calibrationTable back;
        QVERIFY(back.parseBlock(image.data(), int(image.size())));
        QVERIFY(back.getTimeStamp() >= before);
        QCOMPARE(back.getBaseFrequency(), 52570000.5);
        QCOMPARE(back.getValueA(), 1.25f);
        QCOMPARE(back.getValueB(), -3.5f);
        QCOMPARE(back.rowCount(), 2);
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(back.getRowFrequency(r), t.getRowFrequency(r));
            QCOMPARE(back.harmonicCount(r), t.harmonicCount(r));
            for (int h = 0; h < t.harmonicCount(r); ++h) {
                const calibrationHarmonic &a = t.getHarmonic(r, h);
                const calibrationHarmonic &b = back.getHarmonic(r, h);
                QCOMPARE(b.windowLow, a.windowLow);
                QCOMPARE(b.windowHigh, a.windowHigh);
                // Reading version 4 marks the first five harmonics of the first row as in use. The
                // sixth harmonic and the second row come back unmarked.
                QCOMPARE(b.inUse, r == 0 && h < 5);
                QCOMPARE(b.points.size(), a.points.size());
                for (size_t p = 0; p < a.points.size(); ++p) {
                    QCOMPARE(b.points[p].value, a.points[p].value);
                    QCOMPARE(b.points[p].negative, a.points[p].negative);
                    // Coefficients travel as floats, so 0.1 does not return as the same double.
                    // The original is narrowed in the same way before it is compared.
                    for (int c = 0; c < 8; ++c)
                        QCOMPARE(b.points[p].coefficient[c], double(float(a.points[p].coefficient[c])));
                }
            }
        }

        // Version 2 keeps the first row only, without the two values.
        std::vector<quint8> v2(calibrationTable::imageSize, 0);
        const int v2Length = t.serialiseV2(v2.data() + calibrationTable::blockAddress, 4096);
        QCOMPARE(v2Length, 36 + 6 * 6 + 3 * 34);
        calibrationTable back2;
        QVERIFY(back2.parseBlock(v2.data(), int(v2.size())));
        QCOMPARE(back2.rowCount(), 1);
        QCOMPARE(back2.getValueA(), 0.0f);
        QCOMPARE(back2.harmonicCount(0), 6);
        // Unlike version 4, reading version 2 marks the sixth harmonic as in use too.
        QVERIFY(back2.getHarmonic(0, 5).inUse);
        QCOMPARE(back2.getHarmonic(0, 5).points.at(0).value, 1234u);

        calibrationTable bare;
        bare.addRow(1e6);
        quint8 buffer[64];
        // A row without harmonics takes exactly the 36 byte head. Without any row version 2 has
        // nothing to write and returns -1.
        QCOMPARE(bare.serialiseV2(buffer, sizeof buffer), 36);
        calibrationTable empty;
        QCOMPARE(empty.serialiseV2(buffer, sizeof buffer), -1);
    }

    void serialiseNeverOverruns()
    {
        calibrationTable t;
        t.loadDefaults("13mhz"); // 28 + 10 + 5 * 6 = 68 bytes
        quint8 buffer[128];
        std::memset(buffer, 0xEE, sizeof buffer);
        // In 60 bytes there is room for the 38 bytes of heads and three harmonics, which end at
        // 56; the fourth would end at 62. Bytes below 60 are not checked, so a failed call may
        // leave partial output there, but from 60 on nothing may change.
        QCOMPARE(t.serialiseV4(buffer, 60), -1);
        for (int i = 60; i < 128; ++i)
            QCOMPARE(buffer[i], quint8(0xEE));
        // 31 bytes hold the 28 byte head but not the row head that follows it.
        QCOMPARE(t.serialiseV4(buffer, 31), -1);
        // A buffer of exactly the needed size is enough, and the byte after it stays untouched.
        QCOMPARE(t.serialiseV4(buffer, 68), 68);
        QCOMPARE(buffer[68], quint8(0xEE));
    }

    void rejectedBlocks_data()
    {
        // The rows column is the row count after parseBlock(), also when it fails. A fault found
        // inside the first row leaves that row in the table, so a caller must not use the table
        // after a failure just because it has rows.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rows");
        QTest::newRow("version 5") << 0 << false << 0;
        QTest::newRow("base 999999") << 1 << false << 0;
        QTest::newRow("21 harmonics") << 2 << false << 1;
        QTest::newRow("negative harmonic count") << 3 << false << 1;
        QTest::newRow("21 points") << 4 << false << 1;
        QTest::newRow("negative point count") << 5 << false << 1;
        QTest::newRow("row frequency 9999") << 6 << false << 1;
        QTest::newRow("reaches past 8192") << 7 << false << 1;
        QTest::newRow("image too small") << 8 << false << 0;
        QTest::newRow("version 3, row count -1") << 9 << true << 0;
        QTest::newRow("unchanged") << 10 << true << 1;
        QTest::newRow("more rows than the image holds") << 11 << false << 0;
    }
    void rejectedBlocks()
    {
        QFETCH(int, change);
        QFETCH(bool, ok);
        QFETCH(int, rows);
        std::vector<quint8> image = smallV4Image();
        // From b the fields are: version at 4, base frequency at 18, row count at 26, row
        // frequency at 28, harmonic count at 36, then the first harmonic with its window at 38 and
        // 40 and its point count at 42.
        const int b = calibrationTable::blockAddress;
        int size = int(image.size());
        switch (change) {
        case 0: put16(image, b + 4, 5); break;
        case 1: putDouble(image, b + 18, 999999.0); break;
        case 2: put16(image, b + 36, 21); break;
        case 3: put16(image, b + 36, -1); break;
        case 4: put16(image, b + 42, 21); break;
        case 5: put16(image, b + 42, -1); break;
        case 6: putDouble(image, b + 28, 9999.0); break;
        case 7: {
            // 20 harmonics of 20 points each need 13720 bytes after the row head
            put16(image, b + 36, 20);
            // Each harmonic with its points takes 6 + 20 * 34 = 686 bytes, so a head is planted
            // every 686 bytes with a window of 1 to 2 and 20 points. The counts stay below the
            // refused 21, which leaves the total size as the reason for refusal. The loop
            // condition keeps the writes inside the vector.
            for (int pos = b + 38; pos + 6 <= int(image.size()); pos += 6 + 20 * 34) {
                put16(image, pos, 1);
                put16(image, pos + 2, 2);
                put16(image, pos + 4, 20);
            }
            break;
        }
        case 8: size = calibrationTable::imageSize - 1; break;
        // In version 3 a row count of -1 is read as no rows, and the parse succeeds with an empty
        // table.
        case 9: put16(image, b + 4, 3); put16(image, b + 26, -1); break;
        case 11: put16(image, b + 26, 32767); break;
        // Change 10 lands here and leaves the image alone. It shows that the refusals come from
        // the patches and not from the image they start with.
        default: break;
        }
        calibrationTable t;
        QCOMPARE(t.parseBlock(image.data(), size), ok);
        QCOMPARE(t.rowCount(), rows);
        // The refused frequency is not stored: the row exists, but its frequency is still 0.
        if (change == 6)
            QCOMPARE(t.getRowFrequency(0), 0.0);
    }

    void legacyBlock()
    {
        std::vector<quint8> image(calibrationTable::imageSize, 0xFF);
        // Five bytes are copied without a terminating zero, and an FF follows, so the reader has
        // to find the end of the name without one.
        std::memcpy(&image[24], "13mhz", 5);
        put16(image, 64, 3);
        auto entry = [&](int k, qint16 value, float first) {
            // An entry is 30 bytes, a 16 bit value and seven floats. Entry 1 therefore starts at
            // 96 and its floats at 98.
            const int at = 66 + 30 * k;
            put16(image, at, value);
            for (int i = 0; i < 7; ++i)
                putFloat(image, at + 2 + 4 * i, first + i);
        };
        entry(0, 130, 10.0f);
        entry(1, -245, 20.0f);
        entry(2, 500, 30.0f); // fits no window: dropped

        calibrationTable t;
        QVERIFY(t.parseBlock(image.data(), int(image.size()))); // nonzero count at 64: legacy
        QCOMPARE(t.rowCount(), 1);
        QCOMPARE(t.getRowFrequency(0), 13560000.0);
        const calibrationHarmonic &h0 = t.getHarmonic(0, 0);
        const calibrationHarmonic &h1 = t.getHarmonic(0, 1);
        QCOMPARE(h0.points.size(), size_t(1));
        QCOMPARE(h1.points.size(), size_t(1));
        QCOMPARE(h0.points[0].value, 130u);
        QVERIFY(!h0.points[0].negative);
        // The seven floats of an entry fill coefficients 1 to 7 and coefficient 0 is set to 0.
        // Entry 0 starts at 10, so the last one is 10 + 6 = 16.
        QCOMPARE(h0.points[0].coefficient[0], 0.0);
        QCOMPARE(h0.points[0].coefficient[1], 10.0);
        QCOMPARE(h0.points[0].coefficient[7], 16.0);
        QCOMPARE(h1.points[0].value, 245u);
        QVERIFY(h1.points[0].negative);
        // Counting over all harmonics shows that the value 500 was not put into some other window.
        int total = 0;
        for (int i = 0; i < t.harmonicCount(0); ++i)
            total += int(t.getHarmonic(0, i).points.size());
        QCOMPARE(total, 2);

        // The same table object is used again, so the empty harmonic below also shows that the
        // points of the first parse are gone.
        put16(image, 64, -1); // 0xFFFF: the default table alone
        QVERIFY(t.parseLegacy(image.data(), int(image.size())));
        QVERIFY(t.getHarmonic(0, 0).points.empty());

        // Entries start at 66 and take 30 bytes: 270 of them end at 8166, while 271 would end at
        // 8196.
        put16(image, 64, 271); // more entries than the format allows
        QVERIFY(!t.parseLegacy(image.data(), int(image.size())));

        std::memcpy(&image[24], "11mhz", 5);
        put16(image, 64, 1);
        QVERIFY(!t.parseLegacy(image.data(), int(image.size())));
        QVERIFY(!t.parseLegacy(image.data(), calibrationTable::imageSize - 1));
    }

    void pointLookup()
    {
        calibrationTable t;
        const int r = t.addRow(1e6);
        const int h = t.addHarmonic(r, 0, 100);
        t.addPoint(r, h, point(10, false, 1));
        t.addPoint(r, h, point(20, false, 2));
        t.addPoint(r, h, point(30, false, 3));
        QCOMPARE(t.getPoint(r, h, 20).coefficient[0], 2.0);
        // 24 is 4 away from 20 and 6 away from 30, so the nearest point is the one at 20.
        QCOMPARE(t.getPoint(r, h, 24).coefficient[0], 2.0);
        QCOMPARE(t.getPoint(r, h, 25).coefficient[0], 2.0); // tie: the earlier one
        // A value beyond the window and beyond the last point still gets the nearest point, not
        // the empty one.
        QCOMPARE(t.getPoint(r, h, 1000).coefficient[0], 3.0);
        // The addresses are compared because the getters return a reference to one shared empty
        // object when the row or harmonic does not exist. Callers can recognise a miss in this
        // way.
        QCOMPARE(&t.getPoint(r, 1, 10), &calibrationTable::emptyPoint());
        QCOMPARE(&t.getHarmonic(5, 0), &calibrationTable::emptyHarmonic());
        QVERIFY(!t.setInUse(0, 3, true));
        QCOMPARE(t.addHarmonic(4, 1, 2), -1);
    }

    void scrambling()
    {
        // The step 37 is odd, so the 100 bytes all differ and a byte moved or left unscrambled can
        // be told apart.
        QByteArray data(100, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 37 + 11) & 0xFF);
        // The copy has to be made before the pointer is taken. QByteArray shares its data until a
        // writer detaches it, and data() below does so; with the order reversed, writes through p
        // would change both arrays.
        const QByteArray original = data;
        quint8 *p = reinterpret_cast<quint8 *>(data.data());
        // Start 3 and length 90 cover bytes 3 to 92, so the first 3 and the last 7 bytes must stay
        // as they are.
        QVERIFY(calibrationTable::scrambleBlock(p, data.size(), 0xC0FFEEu, 3, 90));
        QVERIFY(data != original);
        QCOMPARE(data.left(3), original.left(3));
        QCOMPARE(data.mid(93), original.mid(93));
        QVERIFY(calibrationTable::unscrambleBlock(p, data.size(), 0xC0FFEEu, 3, 90));
        QCOMPARE(data, original);
        // 50 + 51 is 101, one more than the 100 bytes present. The call must refuse before it
        // changes a byte.
        QVERIFY(!calibrationTable::scrambleBlock(p, data.size(), 1, 50, 51));
        QCOMPARE(data, original);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_zelmor_tables)
#include "tst_zelmor_tables.moc"
