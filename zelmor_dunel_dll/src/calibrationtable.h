#ifndef CALIBRATIONTABLE_H
#define CALIBRATIONTABLE_H

#include <QtGlobal>

#include <vector>

struct calibrationPoint
{
    quint32 value = 0;
    bool negative = false;
    double coefficient[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

struct calibrationHarmonic
{
    quint32 windowLow = 0;
    quint32 windowHigh = 0;
    std::vector<calibrationPoint> points;
    bool inUse = false;
};

struct calibrationRow
{
    double rowFrequency = 0.0;
    std::vector<calibrationHarmonic> harmonics;
};

// Calibration data of a sensor: per RF band the windows in which each harmonic is
// looked for and its calibration points. The block lies in sensor memory from address 64.
class calibrationTable
{
public:
    static constexpr int blockAddress = 64;
    static constexpr int imageSize = 8192;   // a memory image holds at least this much
    static constexpr int maxHarmonics = 20;
    static constexpr int maxPoints = 20;
    static constexpr int maxLegacyEntries = 270;
    static constexpr int pointSize = 34;

    void clear();
    bool loadDefaults(const char *name);

    // image: sensor memory from address 0, size bytes (at least imageSize).
    bool parseBlock(const quint8 *image, int size);
    bool parseLegacy(const quint8 *image, int size);

    // The block's length, or -1 when it does not fit size bytes.
    int serialiseV4(quint8 *buffer, int size);
    int serialiseV2(quint8 *buffer, int size);

    int rowCount() const { return int(rows.size()); }
    double getRowFrequency(int row) const;
    int harmonicCount(int row) const;
    const calibrationHarmonic &getHarmonic(int row, int index) const;
    const calibrationPoint &getPoint(int row, int harmonic, quint32 value) const;

    void setRowFrequency(int row, double frequency);
    void setValues(float a, float b);
    int addRow(double frequency);
    int addHarmonic(int row, quint32 windowLow, quint32 windowHigh);
    void addPoint(int row, int harmonic, const calibrationPoint &point);
    bool setInUse(int row, int harmonic, bool inUse);
    bool clearInUse();

    double getBaseFrequency() const { return baseFrequency; }
    void setBaseFrequency(double hz) { baseFrequency = hz; }
    float getValueA() const { return valueA; }
    float getValueB() const { return valueB; }
    qint32 getTimeStamp() const { return timeStamp; }

    // Scrambles (or restores) length bytes from start of a buffer of bufferSize bytes,
    // in pieces of 32 bytes driven by a shift register started from seed.
    static bool scrambleBlock(quint8 *buffer, int bufferSize, quint32 seed, int start, int length);
    static bool unscrambleBlock(quint8 *buffer, int bufferSize, quint32 seed, int start, int length);

    static const calibrationHarmonic &emptyHarmonic();
    static const calibrationPoint &emptyPoint();

private:
    bool parseRow(const quint8 *image, int &pos, calibrationRow &row);

    std::vector<calibrationRow> rows;
    double baseFrequency = 0.0;
    float valueA = 0.0f;
    float valueB = 0.0f;
    qint32 timeStamp = 0;
};

#endif // CALIBRATIONTABLE_H
