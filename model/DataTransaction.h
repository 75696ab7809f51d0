#ifndef DATATRANSACTION_H
#define DATATRANSACTION_H

#include <QDataStream>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// Time base: every time stamp is a quint64 count of microseconds since
// 1970-01-01 00:00 UTC.
quint64 microsecondsFromDateTime(const QDateTime &dateTime);
QDateTime dateTimeFromMicroseconds(quint64 us);

// The data channels of a sample, as the views and the export ask for them.
enum eCorvaneValueType {
    Voltage = 0,
    Current = 1,            // magnitude of the complex current
    CurrentReal = 2,
    CurrentImaginary = 3,
    Frequency = 4,
    NumberOfPulses = 5,
    PulsePeriod = 6,
    PulseFrequency = 7,     // 1e6 / pulse period
    PulseDutyCycle = 8,     // (slot 1 + slot 2 on-time) * 100 / pulse period
    Slot1OnTime = 9,
    Slot1Voltage = 10,
    Slot1VoltageMax = 11,
    Slot1VoltageMin = 12,
    Slot1CurrentAvg = 13,
    Slot1CurrentMax = 14,
    Slot1CurrentMin = 15,
    Slot2OnTime = 16,
    Slot2Voltage = 17,
    Slot2VoltageMax = 18,
    Slot2VoltageMin = 19,
    Slot2CurrentAvg = 20,
    Slot2CurrentMax = 21,
    Slot2CurrentMin = 22,
    E11Events = 23,
    E12Events = 24,
    E13Events = 25,
    E21Events = 26,
    E22Events = 27,
    E23Events = 28,
    E31Events = 29,
    E32Events = 30,
    E33Events = 31,
    EPEEvents = 32
};

// Number of channels in eCorvaneValueType.
constexpr int corvaneValueTypeCount = 33;

// Display name and unit of each channel, indexed by eCorvaneValueType.
// (Namespace-scope constants: do not read them from other static initialisers.)
extern const QStringList channelNames;
extern const QStringList channelUnits;

// Shared names of the data model.
extern const QString recipeFolderName;     // "Recipes": recipe folder inside a session folder
extern const QString defaultRecipeName;    // "DefaultRecipe": the built-in recipe, reserved
extern const QString sensorIndexFileName;  // "index.dat": a sensor's index file

// One measurement sample. A plain value, copied bitwise, ordered by time.
class DataTransaction
{
public:
    // Highest record layout that readFromStream / writeToStream know.
    static constexpr int maxRecordLayout = 4;

    DataTransaction() = default;
    explicit DataTransaction(quint64 time);
    DataTransaction(quint64 time, double frequency, double voltage, double currentReal,
                    double currentImaginary);
    // The order of the sensor's data reply: frequency comes last.
    DataTransaction(quint64 time, double voltage, double currentReal, double currentImaginary,
                    qint32 numberOfPulses, double pulsePeriod, qint32 slot1OnTime,
                    double slot1Voltage, double slot1VoltageMax, double slot1VoltageMin,
                    double slot1CurrentAvg, double slot1CurrentMax, double slot1CurrentMin,
                    qint32 slot2OnTime,
                    double slot2Voltage, double slot2VoltageMax, double slot2VoltageMin,
                    double slot2CurrentAvg, double slot2CurrentMax, double slot2CurrentMin,
                    qint32 e11, qint32 e12, qint32 e13, qint32 e21, qint32 e22, qint32 e23,
                    qint32 e31, qint32 e32, qint32 e33, qint32 epe,
                    double frequency);

    bool operator<(const DataTransaction &other) const { return time < other.time; }
    // Sums every field but the frequency (time in 64 bits, integers wrap at 32 bits).
    DataTransaction &operator+=(const DataTransaction &other);
    // Average of a sum: frequency 0, event counters copied undivided; n = 0 gives the null record.
    DataTransaction operator/(unsigned n) const;
    // Same divisions in place; frequency and event counters keep their values.
    // n = 0 sets the divided fields to 0.
    DataTransaction &operator/=(unsigned n);
    // Every field but the frequency.
    bool operator==(const DataTransaction &other) const;
    bool operator!=(const DataTransaction &other) const { return !(*this == other); }
    bool isNull() const;

    // Value of one channel; 0 for a channel outside 0..32.
    double getValue(eCorvaneValueType channel) const;
    double getValue(int channel) const;
    double currentMagnitude() const;

    // Record layouts 1 to 4. An unknown layout writes/reads only the common part
    // and returns false. Both also return false when the stream is not Ok afterwards;
    // a failed read leaves the record unchanged.
    bool writeToStream(int layout, QDataStream &stream) const;
    bool readFromStream(int layout, QDataStream &stream);
    // Bytes one record takes on a stream in the given layout and floating-point
    // precision (the common part only for an unknown layout).
    static int recordSize(int layout,
                          QDataStream::FloatingPointPrecision precision = QDataStream::DoublePrecision);

    static QVector<quint64> getTimeVector(const QVector<DataTransaction> &records);

    quint64 time = 0;               // µs since the epoch
    double frequency = 0;           // Hz
    double voltage = 0;             // V
    double currentReal = 0;         // A
    double currentImaginary = 0;    // A
    qint32 numberOfPulses = 0;
    double pulsePeriod = 0;         // µs
    qint32 slot1OnTime = 0;         // µs
    qint32 slot2OnTime = 0;         // µs
    // voltage, voltage max, voltage min (V), current avg, current max, current min (A)
    double pulseSlot1[6] = {0, 0, 0, 0, 0, 0};
    double pulseSlot2[6] = {0, 0, 0, 0, 0, 0};
    // E11, E12, E13, E21, E22, E23, E31, E32, E33, EPE
    qint32 eventCounts[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

Q_DECLARE_TYPEINFO(DataTransaction, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(DataTransaction)

#endif
