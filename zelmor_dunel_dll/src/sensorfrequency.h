#ifndef SENSORFREQUENCY_H
#define SENSORFREQUENCY_H

#include <QtGlobal>

// Frequency range of a sensor in Hz; 12 bytes little-endian in sensor memory at 0x2000.
class sensorfrequency
{
public:
    static constexpr int presetCount = 13;

    quint32 low = 12560000;
    quint32 base = 13560000;
    quint32 high = 14560000;

    bool loadPreset(int index);
    static int byteSize() { return 12; }
    bool fromBytes(const quint8 *bytes, int size);
    bool toBytes(quint8 *bytes, int size) const;

    bool operator==(const sensorfrequency &o) const { return low == o.low && base == o.base && high == o.high; }
    bool operator!=(const sensorfrequency &o) const { return !(*this == o); }
};

// Low, base and high frequency of each preset, in Hz.
extern const float frequencyPresets[sensorfrequency::presetCount][3];

#endif // SENSORFREQUENCY_H
