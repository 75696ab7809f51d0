/*
 * Checks the measurement record DataTransaction: its binary layouts 1 to 4 (layout 3 in double
 * precision only), channel lookup, summing and averaging, comparison and time conversion. The
 * stream tests write a known record, look at the raw bytes and read them into a record that
 * already holds other values, so a field the layout does not carry can be told from one that was
 * read. The expected result comes from a field-by-field copy, not from the reader under test.
 * Record equality leaves the frequency out, so it is checked separately where it matters.
 */
#include <QtTest>

#include "DataTransaction.h"

#include <limits>

namespace {

// Every field distinct and exactly representable as a float; the time has its top bit set.
DataTransaction fullRecord()
{
    // With its top bit set, the time is negative as a signed 64-bit value, so signed handling
    // would show. The frequency is a whole number below 2^24, so it too survives single precision
    // without loss.
    return DataTransaction(0x8000000000000123ULL, 101.5, 3.0, 4.0, 7, 200.0, 30,
                           1.5, 2.5, 0.5, 1.25, 1.75, 0.75,
                           20,
                           11.5, 12.5, 10.5, 11.25, 11.75, 10.75,
                           1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                           13500000.0);
}

// Time and frequency are 99 and the rest is 9. Reading into this instead of an empty record shows
// whether a read touched fields outside its layout, which must keep these values.
DataTransaction sentinelRecord()
{
    return DataTransaction(99, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                           9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 99.0);
}

// What reading the full record in a layout leaves in a record that held `target`.
DataTransaction afterRead(DataTransaction target, const DataTransaction &full, int layout)
{
    // The part common to the layouts: 8 bytes of time and four floating-point values, so 8 + 32 =
    // 40 bytes in double precision and 8 + 16 = 24 in single.
    target.time = full.time;
    target.frequency = full.frequency;
    target.voltage = full.voltage;
    target.currentReal = full.currentReal;
    target.currentImaginary = full.currentImaginary;
    // Each layout holds the fields of the one below it and adds its own. Only the set of fields
    // matters here; their order in the stream differs between layout 2 and the later ones.
    if (layout >= 2) {
        target.numberOfPulses = full.numberOfPulses;
        target.slot1OnTime = full.slot1OnTime;
        target.pulsePeriod = full.pulsePeriod;
        std::copy(full.pulseSlot1, full.pulseSlot1 + 6, target.pulseSlot1);
    }
    if (layout >= 3) {
        target.slot2OnTime = full.slot2OnTime;
        std::copy(full.pulseSlot2, full.pulseSlot2 + 6, target.pulseSlot2);
    }
    // Ten 32-bit counters make up the 40 bytes between the 156 of layout 3 and the 196 of layout
    // 4.
    if (layout == 4)
        std::copy(full.eventCounts, full.eventCounts + 10, target.eventCounts);
    return target;
}

} // namespace

// Qt Test runs the private slots in turn. A slot ending in _data fills a table, and the slot of
// the same name without the suffix then runs once per row.
class tst_datatransaction : public QObject
{
    Q_OBJECT
private slots:
    void layouts_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("precision");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("slot1Offset"); // where slot 1's on-time lies; -1: not held
        const int d = QDataStream::DoublePrecision;
        const int s = QDataStream::SinglePrecision;
        QTest::newRow("1 double") << 1 << d << 40 << -1;
        // 40 common bytes, two 32-bit integers (8), the period (8) and six slot values (48) give
        // 104, with the on-time after one integer at 40 + 4 = 44. In layouts 3 and 4 a
        // floating-point value also precedes it, hence 52, or 24 + 4 + 4 = 32 in single precision.
        QTest::newRow("2 double") << 2 << d << 104 << 44;
        QTest::newRow("3 double") << 3 << d << 156 << 52;
        QTest::newRow("4 double") << 4 << d << 196 << 52;
        QTest::newRow("1 single") << 1 << s << 24 << -1;
        QTest::newRow("2 single") << 2 << s << 60 << 28;
        QTest::newRow("4 single") << 4 << s << 128 << 32;
    }
    void layouts()
    {
        QFETCH(int, layout);
        QFETCH(int, precision);
        QFETCH(int, bytes);
        QFETCH(int, slot1Offset);
        const auto prec = QDataStream::FloatingPointPrecision(precision);
        const DataTransaction full = fullRecord();

        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            // The stream does not record its precision, so writer and reader must both be set to
            // the same one.
            out.setFloatingPointPrecision(prec);
            QVERIFY(full.writeToStream(layout, out));
        }
        QCOMPARE(data.size(), bytes);
        QCOMPARE(DataTransaction::recordSize(layout, prec), bytes);

        // Raw bytes: big-endian time first, and the slot 1 on-time where the layout puts it.
        QDataStream raw(data);
        // Read as signed and cast back, the time passes through a negative value and must still
        // match bit for bit.
        qint64 rawTime = 0;
        raw >> rawTime;
        QCOMPARE(quint64(rawTime), full.time);
        if (slot1Offset >= 0) {
            QDataStream at(data);
            at.skipRawData(slot1Offset);
            qint32 onTime = 0;
            at >> onTime;
            QCOMPARE(onTime, full.slot1OnTime);
        }

        DataTransaction back = sentinelRecord();
        QDataStream in(data);
        in.setFloatingPointPrecision(prec);
        QVERIFY(back.readFromStream(layout, in));
        // A read that stopped before the end of the record could still report success; this shows
        // that it used up every byte written.
        QVERIFY(in.atEnd());
        const DataTransaction expected = afterRead(sentinelRecord(), full, layout);
        QCOMPARE(back, expected);
        // The comparison above would pass with a wrong frequency.
        QCOMPARE(back.frequency, expected.frequency);
    }

    void truncatedStreamFails_data()
    {
        QTest::addColumn<int>("keep");
        // A layout 4 record has 196 bytes. The cuts fall inside the time (7), right after it (8),
        // around the end of the common part (39 and 40), among the later fields (100) and one byte
        // short of the end (195).
        for (int keep : {0, 7, 8, 39, 40, 100, 195})
            QTest::newRow(qPrintable(QString::number(keep))) << keep;
    }
    void truncatedStreamFails()
    {
        QFETCH(int, keep);
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            QVERIFY(fullRecord().writeToStream(4, out));
        }
        data.truncate(keep);
        DataTransaction r = sentinelRecord();
        QDataStream in(data);
        QVERIFY(!r.readFromStream(4, in));
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        // A read that runs out of data must leave its target as it was, even at 40 bytes, where
        // the whole common part was there to be read.
        QCOMPARE(r, sentinelRecord());
        QCOMPARE(r.frequency, 99.0);
    }

    void unknownLayoutAndPartialRead()
    {
        QByteArray common;
        {
            QDataStream out(&common, QIODevice::WriteOnly);
            // Layout 0 is refused, yet the common part is written all the same, so false does not
            // mean that nothing reached the stream.
            QVERIFY(!fullRecord().writeToStream(0, out));
        }
        QCOMPARE(common.size(), 40);

        // An unknown layout still reads the common part, and says false.
        DataTransaction r;
        QDataStream in(common);
        // Unlike a truncated stream, which leaves the record untouched, an unknown layout changes
        // it before returning false.
        QVERIFY(!r.readFromStream(5, in));
        QCOMPARE(r.time, fullRecord().time);
        QCOMPARE(r.voltage, 101.5);

        // Layout 1 out of a layout 4 record takes 40 bytes and stops there.
        QByteArray four;
        {
            QDataStream out(&four, QIODevice::WriteOnly);
            QVERIFY(fullRecord().writeToStream(4, out));
        }
        // The buffer's position shows how far the read went while 156 more bytes still follow.
        QBuffer buffer(&four);
        buffer.open(QIODevice::ReadOnly);
        QDataStream s(&buffer);
        DataTransaction basic;
        QVERIFY(basic.readFromStream(1, s));
        QCOMPARE(buffer.pos(), qint64(40));
        QCOMPARE(basic.currentImaginary, 4.0);
        QCOMPARE(basic.numberOfPulses, 0);
    }

    void failedWriteIsReported()
    {
        // The layout is valid here; it is the read-only device that refuses the bytes, and
        // writeToStream() has to turn that into false.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QDataStream out(&buffer);
        QVERIFY(!fullRecord().writeToStream(4, out));
    }

    void getValue_data()
    {
        QTest::addColumn<DataTransaction>("record");
        QTest::addColumn<int>("channel");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("unit");
        const DataTransaction f = fullRecord();
        const QString us = QString::fromUtf8("\xc2\xb5s");
        struct row { int ch; double v; const char *name; QString unit; };
        // Channels 1, 7 and 8 are computed. The current is the magnitude of 3 and 4, so 5; a
        // period of 200 µs gives 1000000 / 200 = 5000 Hz; the duty cycle counts both slots, (30 +
        // 20) / 200 = 25 %.
        const row rows[] = {
            {0, 101.5, "Voltage", "V"},
            {1, 5.0, "Current", "A"},
            {2, 3.0, "Current (Real)", "A"},
            {3, 4.0, "Current (Imaginary)", "A"},
            {4, 13500000.0, "Frequency", "Hz"},
            {5, 7, "Number of Pulses", ""},
            {6, 200, "Pulse Period", us},
            {7, 5000, "Pulse Frequency", "Hz"},
            {8, 25, "Pulse Duty Cycle", "%"},
            {9, 30, "P. Slot 1 On Time", us},
            {10, 1.5, "P. Slot 1 Voltage", "V"},
            {11, 2.5, "P. Slot 1 Voltage Max", "V"},
            {12, 0.5, "P. Slot 1 Voltage Min", "V"},
            {13, 1.25, "P. Slot 1 Current Avg", "A"},
            {14, 1.75, "P. Slot 1 Current Max", "A"},
            {15, 0.75, "P. Slot 1 Current Min", "A"},
            {16, 20, "P. Slot 2 On Time", us},
            {17, 11.5, "P. Slot 2 Voltage", "V"},
            {18, 12.5, "P. Slot 2 Voltage Max", "V"},
            {19, 10.5, "P. Slot 2 Voltage Min", "V"},
            {20, 11.25, "P. Slot 2 Current Avg", "A"},
            {21, 11.75, "P. Slot 2 Current Max", "A"},
            {22, 10.75, "P. Slot 2 Current Min", "A"},
            {23, 1, "Number of E11 events", ""},
            {24, 2, "Number of E12 events", ""},
            {25, 3, "Number of E13 events", ""},
            {26, 4, "Number of E21 events", ""},
            {27, 5, "Number of E22 events", ""},
            {28, 6, "Number of E23 events", ""},
            {29, 7, "Number of E31 events", ""},
            {30, 8, "Number of E32 events", ""},
            {31, 9, "Number of E33 events", ""},
            {32, 10, "Number of EPE events", ""},
        };
        for (const row &r : rows)
            QTest::newRow(r.name) << f << r.ch << r.v << QString(r.name) << r.unit;

        // Channels run from 0 to 32, so these two lie just outside and give 0. Rows without a name
        // make getValue() skip the name and unit lists, where such an index would be out of range.
        QTest::newRow("channel 33") << f << 33 << 0.0 << QString() << QString();
        QTest::newRow("channel -1") << f << -1 << 0.0 << QString() << QString();
        // A period of zero or less must give 0 for both quotients, not infinity or a negative
        // figure.
        DataTransaction zero = f;
        zero.pulsePeriod = 0;
        QTest::newRow("zero period: frequency") << zero << 7 << 0.0 << QString() << QString();
        QTest::newRow("zero period: duty") << zero << 8 << 0.0 << QString() << QString();
        DataTransaction negative = f;
        negative.pulsePeriod = -5;
        QTest::newRow("negative period: frequency") << negative << 7 << 0.0 << QString() << QString();
        QTest::newRow("negative period: duty") << negative << 8 << 0.0 << QString() << QString();
    }
    void getValue()
    {
        QFETCH(DataTransaction, record);
        QFETCH(int, channel);
        QFETCH(double, value);
        QFETCH(QString, name);
        QFETCH(QString, unit);
        QCOMPARE(record.getValue(channel), value);
        if (!name.isEmpty()) {
            QCOMPARE(record.getValue(eCorvaneValueType(channel)), value);
            QCOMPARE(channelNames.at(channel), name);
            QCOMPARE(channelUnits.at(channel), unit);
        }
    }
    void channelLists()
    {
        // Both lists are indexed by channel number, so a channel added without its name or unit
        // shows up here.
        QCOMPARE(channelNames.size(), corvaneValueTypeCount);
        QCOMPARE(channelUnits.size(), corvaneValueTypeCount);
        QCOMPARE(fullRecord().currentMagnitude(), 5.0);
    }

    void averages()
    {
        DataTransaction a = fullRecord();
        a.time = 1000;
        DataTransaction b = fullRecord();
        b.time = 3000;
        b.voltage = 99.5;
        b.frequency = 2.0;

        // The times add up like the other fields, 1000 + 3000 = 4000, so a sum's time means
        // nothing until it is divided. The voltages give (101.5 + 99.5) / 2 = 100.5.
        DataTransaction sum = a;
        sum += b;
        QCOMPARE(sum.frequency, a.frequency); // the sum keeps its own frequency
        const DataTransaction mean = sum / 2;
        QCOMPARE(mean.time, quint64(2000));
        QCOMPARE(mean.voltage, 100.5);
        QCOMPARE(mean.numberOfPulses, 7);
        QCOMPARE(mean.slot2OnTime, 20);
        QCOMPARE(mean.pulseSlot2[5], 10.75);
        QCOMPARE(mean.frequency, 0.0);
        QCOMPARE(mean.eventCounts[0], 2);  // counters are summed, not averaged
        QCOMPARE(mean.eventCounts[9], 20);

        // The same division in place keeps frequency and counters.
        DataTransaction inPlace = sum;
        inPlace /= 2;
        // These are equal although their frequencies are 13500000 and 0, since == skips that
        // field.
        QCOMPARE(inPlace, mean);
        QCOMPARE(inPlace.frequency, sum.frequency);

        // One sample averaged is itself, without frequency.
        DataTransaction one;
        one += fullRecord();
        const DataTransaction single = one / 1;
        QCOMPARE(single, fullRecord());
        QCOMPARE(single.frequency, 0.0);

        // Division by zero.
        QVERIFY((fullRecord() / 0).isNull());
        // Plain division by zero gives a null record, while the in-place form clears the voltage
        // but keeps frequency and counters.
        DataTransaction byZero = fullRecord();
        byZero /= 0;
        QCOMPARE(byZero.voltage, 0.0);
        QCOMPARE(byZero.frequency, 13500000.0);
        QCOMPARE(byZero.eventCounts[9], 10);

        // Integers wrap at 32 bits.
        DataTransaction big;
        // 2147483647 + 1 must give -2147483648. Signed overflow is undefined in C++, so a plain
        // qint32 addition would not guarantee this.
        big.numberOfPulses = std::numeric_limits<qint32>::max();
        DataTransaction plusOne;
        plusOne.numberOfPulses = 1;
        big += plusOne;
        QCOMPARE(big.numberOfPulses, std::numeric_limits<qint32>::min());
    }

    void equalityIgnoresFrequency()
    {
        DataTransaction onlyFrequency;
        // isNull() passes over the frequency as well, so a record with nothing else set counts as
        // null.
        onlyFrequency.frequency = 13.56e6;
        QVERIFY(onlyFrequency.isNull());
        DataTransaction a = fullRecord();
        DataTransaction b = fullRecord();
        b.frequency = 1;
        QVERIFY(a == b);
        b.eventCounts[9] = 0;
        QVERIFY(a != b);
        // Records are ordered by time, taken as unsigned. As a signed number, 0x8000000000000000
        // would be negative and sort before 1.
        QVERIFY(DataTransaction(1) < DataTransaction(2));
        QVERIFY(!(DataTransaction(0x8000000000000000ULL) < DataTransaction(1)));
    }

    void timeBase()
    {
        // Anything below a millisecond is dropped, not rounded: 1999 µs and 1000 µs both become 1
        // ms. A trip through QDateTime can therefore lose up to 999 µs.
        QCOMPARE(dateTimeFromMicroseconds(1999), dateTimeFromMicroseconds(1000));
        QCOMPARE(dateTimeFromMicroseconds(1000).toMSecsSinceEpoch(), qint64(1));
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
        QCOMPARE(microsecondsFromDateTime(t), quint64(1700000000123000ULL));
        QCOMPARE(dateTimeFromMicroseconds(1700000000123456ULL).toMSecsSinceEpoch(), 1700000000123LL);

        const QVector<DataTransaction> v{DataTransaction(3), DataTransaction(1), DataTransaction(2)};
        // The times come out in the order of the input, not sorted.
        QCOMPARE(DataTransaction::getTimeVector(v), (QVector<quint64>{3, 1, 2}));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_datatransaction)
#include "tst_datatransaction.moc"
