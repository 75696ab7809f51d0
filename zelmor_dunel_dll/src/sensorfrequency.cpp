/*
 * Fills a sensor's frequency range from a preset or from its 12-byte memory form, and writes that
 * form back. The order is low, base, high throughout. Calls that fail leave the range as it was.
 */
#include "sensorfrequency.h"

#include <QtDebug>

// Each value is a whole number that a float holds exactly, so the conversion to quint32 in
// loadPreset loses nothing.
const float frequencyPresets[sensorfrequency::presetCount][3] = {
    {300000.0f, 350000.0f, 400000.0f},
    {380000.0f, 400000.0f, 420000.0f},
    {410000.0f, 450000.0f, 490000.0f},
    {800000.0f, 1000000.0f, 1200000.0f},
    {1800000.0f, 2000000.0f, 2200000.0f},
    {2800000.0f, 3200000.0f, 3600000.0f},
    {11800000.0f, 12880000.0f, 13900000.0f},
    {12560000.0f, 13560000.0f, 14560000.0f},
    {25120000.0f, 27120000.0f, 29120000.0f},
    {39680000.0f, 40680000.0f, 41680000.0f},
    {58000000.0f, 60000000.0f, 62000000.0f},
    {119000000.0f, 120000000.0f, 123000000.0f},
    {100000.0f, 13560000.0f, 150000000.0f},
};

namespace {

const char sizeMessage[] = "Expected data passed to have same size as class";

// Builds the number byte by byte, so host byte order and alignment don't matter: C0 E8 CE 00 gives
// 13560000.
quint32 readU32(const quint8 *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

void writeU32(quint8 *p, quint32 v)
{
    p[0] = quint8(v);
    p[1] = quint8(v >> 8);
    p[2] = quint8(v >> 16);
    p[3] = quint8(v >> 24);
}

} // namespace

bool sensorfrequency::loadPreset(int index)
{
    if (index < 0 || index >= presetCount)
        return false;
    low = quint32(frequencyPresets[index][0]);
    base = quint32(frequencyPresets[index][1]);
    high = quint32(frequencyPresets[index][2]);
    return true;
}

bool sensorfrequency::fromBytes(const quint8 *bytes, int size)
{
    // The size must be exactly 12; a larger buffer is refused as well.
    if (size != byteSize() || !bytes) {
        qWarning("sensorfrequency: %s", sizeMessage);
        return false;
    }
    low = base = high = 0;
    low = readU32(bytes);
    base = readU32(bytes + 4);
    high = readU32(bytes + 8);
    return true;
}

bool sensorfrequency::toBytes(quint8 *bytes, int size) const
{
    if (size != byteSize() || !bytes) {
        qWarning("sensorfrequency: %s", sizeMessage);
        return false;
    }
    writeU32(bytes, low);
    writeU32(bytes + 4, base);
    writeU32(bytes + 8, high);
    return true;
}
