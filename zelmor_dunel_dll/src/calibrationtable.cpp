/*
 * Reads, edits and writes the calibration block of a sensor's memory image. parseBlock tells the
 * two stored forms apart by the word at blockAddress: zero means a versioned block, which parseRow
 * reads row by row, and other values go to parseLegacy, which takes its windows from the built-in
 * table and sorts the stored entries into them. Both parsers write straight into the members, so
 * the contents count only after a true result. The serialisers write the layout that parseBlock
 * reads, and the scrambling helpers work on plain byte buffers, apart from the table.
 */
#include "calibrationtable.h"

#include "zelmor_bytes.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace zelmor_bytes;

namespace {

struct default_table
{
    const char *name;
    double rowFrequency;
    int windowCount;
    quint32 windows[5][2];
};

// Window bounds are inclusive and their order matters, since parseLegacy takes the first window
// that matches: in "1mhz" the value 34 belongs to 24..34, not to 34..44. Where windowCount is 3
// the last two pairs are zero filling and are not copied.
const default_table defaultTables[] = {
    {"13mhz", 13560000, 5, {{127, 137}, {242, 252}, {111, 121}, {11, 21}, {143, 153}}},
    {"40mhz", 40000000, 3, {{111, 121}, {227, 237}, {160, 170}}},
    {"1mhz", 1000000, 5, {{8, 11}, {17, 22}, {24, 34}, {34, 44}, {44, 54}}},
    {"2mhz", 2000000, 5, {{14, 24}, {34, 44}, {53, 63}, {73, 83}, {92, 102}}},
    {"3.39mhz", 3390000, 5, {{27, 37}, {61, 71}, {94, 104}, {127, 137}, {160, 170}}},
    {"6.78mhz", 6780000, 5, {{61, 71}, {127, 137}, {193, 203}, {242, 252}, {176, 186}}},
    {"8mhz", 8000000, 5, {{73, 83}, {151, 161}, {229, 239}, {195, 205}, {117, 127}}},
    {"10mhz", 10000000, 5, {{92, 102}, {190, 200}, {215, 225}, {117, 127}, {20, 30}}},
    {"12mhz", 12560000, 5, {{117, 127}, {239, 249}, {140, 150}, {17, 27}, {95, 105}}},
    {"27mhz", 27120000, 3, {{244, 254}, {9, 19}, {230, 240}}},
    {"81mhz", 81000000, 5, {{227, 237}, {44, 54}, {178, 188}, {0, 0}, {0, 0}}},
    {"60mhz", 60000000, 3, {{67, 77}, {130, 149}, {200, 222}}},
    {"13mhz+p", 13560000, 5, {{65, 69}, {120, 124}, {53, 57}, {11, 15}, {78, 82}}},
    {"2mhz+p", 2000000, 5, {{7, 12}, {17, 22}, {27, 32}, {37, 42}, {47, 52}}},
    {"80mhz+p", 80000000, 3, {{114, 118}, {23, 27}, {89, 93}}},
    {"40mhz+p", 40680000, 3, {{52, 56}, {107, 111}, {90, 94}}},
};

// Returned by reference when an index is out of range or a harmonic has no points. They have
// static storage, so such a reference stays valid whatever happens to the table.
const calibrationHarmonic sharedEmptyHarmonic;
const calibrationPoint sharedEmptyPoint;

// The length test comes first because n is unsigned: n - 2 would wrap for a shorter name.
bool endsWithPlusP(const char *name)
{
    const size_t n = std::strlen(name);
    return n >= 2 && name[n - 2] == '+' && (name[n - 1] == 'p' || name[n - 1] == 'P');
}

// Point coefficients lie in the block in the order 1, 0, 2, 3, 4, 5, 6, 7.
const int coefficientOrder[8] = {1, 0, 2, 3, 4, 5, 6, 7};

// Shared by both serialisers and mirrored by parseRow. A point takes 2 + 8 * 4 = 34 bytes, which
// must stay equal to pointSize. The inUse flag is not written; parseBlock sets it anew.
void writeHarmonics(writer &w, const calibrationRow &row)
{
    w.u16(quint16(row.harmonics.size()));
    for (const calibrationHarmonic &h : row.harmonics) {
        w.u16(quint16(h.windowLow));
        w.u16(quint16(h.windowHigh));
        w.u16(quint16(h.points.size()));
        for (const calibrationPoint &p : h.points) {
            // The sign travels in the value as two's complement: a negative point of 127 is
            // written as 0xFF81, which parseRow reads as -127 and splits again.
            w.u16(p.negative ? quint16(0u - p.value) : quint16(p.value));
            for (int c : coefficientOrder)
                w.f32(float(p.coefficient[c]));
        }
    }
}

// Feeds the XOR of bits 31, 21, 1 and 0 back in at the bottom: 1 becomes 3, then 6, then 13. A
// register of 0 stays 0.
quint32 shiftStep(quint32 &reg)
{
    const quint32 bit = ((reg >> 31) ^ (reg >> 21) ^ (reg >> 1) ^ reg) & 1u;
    reg = (reg << 1) | bit;
    return reg;
}

// Shuffles 0..n-1 by swapping each place with one drawn from those not yet settled. From register
// 1 with n = 4 the draws are 3, 0, 1 and 0, giving 3, 1, 0, 2. The last draw has no choice left
// but still steps the register, and both directions depend on the same number of steps.
void drawPermutation(quint32 &reg, int n, int *perm)
{
    for (int i = 0; i < n; ++i)
        perm[i] = i;
    for (int j = 0; j < n; ++j) {
        const int k = j + int(shiftStep(reg) % quint32(n - j));
        const int t = perm[j];
        perm[j] = perm[k];
        perm[k] = t;
    }
}

// The register runs on from one piece to the next, and the last piece may be shorter than 32,
// which changes its permutation. Restoring therefore needs the same seed, start and length as
// scrambling did.
bool scramble(quint8 *buffer, int bufferSize, quint32 seed, int start, int length, bool forward)
{
    if (!buffer || !fits(bufferSize, start, length))
        return false;
    quint32 reg = seed;
    for (int offset = 0; offset < length; offset += 32) {
        const int n = qMin(32, length - offset);
        quint8 *piece = buffer + start + offset;
        int perm[32];
        quint8 tmp[32];
        drawPermutation(reg, n, perm);
        // Scrambling masks byte i and puts it at perm[i]; restoring fetches it from perm[i] first
        // and then unmasks it. Both take the mask steps in the order of the plain bytes, so with a
        // permutation starting 3, 1 the first mask belongs to plain byte 0, stored in slot 3.
        if (forward) {
            for (int i = 0; i < n; ++i)
                tmp[perm[i]] = quint8(piece[i] ^ (shiftStep(reg) & 0xFFu));
        } else {
            for (int i = 0; i < n; ++i)
                tmp[i] = piece[perm[i]];
            for (int i = 0; i < n; ++i)
                tmp[i] = quint8(tmp[i] ^ (shiftStep(reg) & 0xFFu));
        }
        std::memcpy(piece, tmp, size_t(n));
    }
    return true;
}

} // namespace

const calibrationHarmonic &calibrationTable::emptyHarmonic() { return sharedEmptyHarmonic; }
const calibrationPoint &calibrationTable::emptyPoint() { return sharedEmptyPoint; }

void calibrationTable::clear()
{
    rows.clear();
    baseFrequency = 0.0;
    valueA = 0.0f;
    valueB = 0.0f;
}

// Matches the name without regard to case and replaces the table by one row of windows without
// points. "13MHz+P" gives a base of 51.8 MHz, a row at 13.56 MHz and five windows in use. A null
// or unknown name empties the rows, but the base frequency is already set by then.
bool calibrationTable::loadDefaults(const char *name)
{
    baseFrequency = 52570000;
    rows.resize(1);
    if (name) {
        for (const default_table &t : defaultTables) {
            if (qstricmp(name, t.name) != 0)
                continue;
            if (endsWithPlusP(t.name))
                baseFrequency = 51800000;
            calibrationRow &row = rows[0];
            row.rowFrequency = t.rowFrequency;
            row.harmonics.assign(size_t(t.windowCount), calibrationHarmonic());
            for (int i = 0; i < t.windowCount; ++i) {
                row.harmonics[size_t(i)].windowLow = t.windows[i][0];
                row.harmonics[size_t(i)].windowHigh = t.windows[i][1];
                row.harmonics[size_t(i)].inUse = true;
            }
            return true;
        }
    }
    rows.clear();
    return false;
}

// Reads one row at pos and moves pos past it, so parseBlock can read the rows back to back. One
// harmonic with two points takes 10 + 6 + 2 * 34 = 84 bytes. Each part is checked against
// imageSize before it is read, even if the caller's image is larger.
bool calibrationTable::parseRow(const quint8 *image, int &pos, calibrationRow &row)
{
    if (!fits(imageSize, pos, 10))
        return false;
    const double frequency = f64(image + pos);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(frequency >= 1e4 && frequency <= 1e9)) {
        row.rowFrequency = 0.0;
        return false;
    }
    row.rowFrequency = frequency;
    const int harmonicCount = i16(image + pos + 8);
    if (harmonicCount < 0 || harmonicCount > maxHarmonics)
        return false;
    pos += 10;
    row.harmonics.assign(size_t(harmonicCount), calibrationHarmonic());
    for (calibrationHarmonic &h : row.harmonics) {
        if (!fits(imageSize, pos, 6))
            return false;
        h.windowLow = quint32(qint32(i16(image + pos)));
        h.windowHigh = quint32(qint32(i16(image + pos + 2)));
        const int pointCount = i16(image + pos + 4);
        if (pointCount < 0 || pointCount > maxPoints)
            return false;
        pos += 6;
        h.points.reserve(size_t(pointCount));
        for (int i = 0; i < pointCount; ++i) {
            if (!fits(imageSize, pos, pointSize))
                return false;
            calibrationPoint p;
            const qint16 raw = i16(image + pos);
            p.negative = raw < 0;
            // Widened to int before abs, so -32768 gives 32768 instead of overflowing.
            p.value = quint32(std::abs(int(raw)));
            for (int c = 0; c < 8; ++c)
                p.coefficient[coefficientOrder[c]] = f32(image + pos + 2 + 4 * c);
            h.points.push_back(p);
            pos += pointSize;
        }
    }
    return true;
}

// The header is read at fixed addresses, which the size test at the top covers. The length word at
// 66 is not used here.
bool calibrationTable::parseBlock(const quint8 *image, int size)
{
    if (!image || size < imageSize)
        return false;
    // In the legacy form this word is the number of entries, so a non-zero value marks that form.
    if (u16(image + blockAddress) != 0)
        return parseLegacy(image, size);

    const int version = i16(image + 68);
    if (version < 2 || version > 4)
        return false;
    timeStamp = qint32(u32(image + 70));
    valueA = f32(image + 74);
    valueB = f32(image + 78);
    baseFrequency = f64(image + 82);
    if (!(baseFrequency >= 1e6 && baseFrequency <= 1e9))
        return false;

    // Version 2 holds exactly one row, without a count, starting at 90. Versions 3 and 4 put a row
    // count there and start the rows at 92.
    int count = 1;
    int pos = 90;
    if (version != 2) {
        count = i16(image + 90);
        pos = 92;
        // A block without rows is valid and gives an empty table.
        if (count < 1) {
            rows.clear();
            return true;
        }
        // A row takes at least 10 bytes: more rows than the image can hold is damage.
        if (count > (imageSize - pos) / 10)
            return false;
    }
    rows.assign(size_t(count), calibrationRow());
    for (calibrationRow &row : rows) {
        if (!parseRow(image, pos, row))
            return false;
    }

    // The block does not store which harmonics are in use, so the choice is made here, for the
    // first row only: all its harmonics in version 2, at most the first five in later versions.
    std::vector<calibrationHarmonic> &first = rows[0].harmonics;
    const size_t inUseCount = version == 2 ? first.size() : qMin<size_t>(5, first.size());
    for (size_t i = 0; i < inUseCount; ++i)
        first[i].inUse = true;
    return true;
}

// The name at address 24 has up to 8 characters and ends early at 0 or 0xFF. It must be one of the
// built-in names, because the legacy form stores points but no windows.
bool calibrationTable::parseLegacy(const quint8 *image, int size)
{
    if (!image || size < imageSize)
        return false;
    char name[9] = {};
    for (int i = 0; i < 8; ++i) {
        const quint8 c = image[24 + i];
        if (c == 0xFF || c == 0)
            break;
        name[i] = char(c);
    }
    if (!loadDefaults(name) || rows.size() != 1)
        return false;

    // Both values mean that no entries are stored; the default windows alone are a valid result.
    const int count = u16(image + blockAddress);
    if (count == 0 || count == 0xFFFF)
        return true;

    calibrationRow &row = rows[0];
    // The limit keeps the reads inside the image: 66 + 270 * 30 = 8166, below 8192.
    const int used = qMin(count, maxLegacyEntries);
    for (int k = 0; k < used; ++k) {
        const quint8 *entry = image + 66 + 30 * k;
        const qint16 raw = i16(entry);
        const quint32 magnitude = quint32(std::abs(int(raw)));
        // With "13mhz", a raw value of -130 goes into 127..137 as value 130 with negative set. An
        // entry outside all windows is dropped.
        for (calibrationHarmonic &h : row.harmonics) {
            if (h.windowLow <= magnitude && magnitude <= h.windowHigh) {
                calibrationPoint p;
                p.value = magnitude;
                p.negative = raw < 0;
                // A legacy entry carries only seven floats after its value, for coefficients 1 to
                // 7, so coefficient 0 is set to zero.
                p.coefficient[0] = 0.0;
                p.coefficient[1] = f32(entry + 2);
                for (int c = 2; c < 8; ++c)
                    p.coefficient[c] = f32(entry + 2 + 4 * (c - 1));
                h.points.push_back(p);
                break;
            }
        }
    }
    // With more entries than the limit the first 270 are kept, yet the result is false.
    return count <= maxLegacyEntries;
}

// The buffer starts at the block, not at address 0: offset 26, the row count, is image address 90.
// A table without rows gives 28 bytes. The time stamp is renewed even when the call fails.
int calibrationTable::serialiseV4(quint8 *buffer, int size)
{
    timeStamp = qint32(std::time(nullptr));
    if (!buffer || size < 32)
        return -1;
    writer w(buffer, size);
    w.u16(0);
    w.u16(0); // length, filled in below
    w.u16(4);
    w.u32(quint32(timeStamp));
    w.f32(valueA);
    w.f32(valueB);
    w.f64(baseFrequency);
    w.u16(quint16(rows.size()));
    for (const calibrationRow &row : rows) {
        w.f64(row.rowFrequency);
        writeHarmonics(w, row);
    }
    if (!w.ok())
        return -1;
    // The length is known only now; it counts from the start of the block, header included.
    put16(buffer + 2, quint16(w.position()));
    return w.position();
}

// Writes the first row only and needs one to exist. There is no row count, so the row starts at
// offset 26, and valueA and valueB go out as zeros.
int calibrationTable::serialiseV2(quint8 *buffer, int size)
{
    timeStamp = qint32(std::time(nullptr));
    if (!buffer || size < 32 || rows.empty())
        return -1;
    writer w(buffer, size);
    w.u16(0);
    w.u16(0);
    w.u16(2);
    w.u32(quint32(timeStamp));
    w.u32(0);
    w.u32(0);
    w.f64(baseFrequency);
    w.f64(rows[0].rowFrequency);
    writeHarmonics(w, rows[0]);
    if (!w.ok())
        return -1;
    put16(buffer + 2, quint16(w.position()));
    return w.position();
}

double calibrationTable::getRowFrequency(int row) const
{
    if (row < 0 || row >= rowCount())
        return 0.0;
    return rows[size_t(row)].rowFrequency;
}

int calibrationTable::harmonicCount(int row) const
{
    if (row < 0 || row >= rowCount())
        return 0;
    return int(rows[size_t(row)].harmonics.size());
}

const calibrationHarmonic &calibrationTable::getHarmonic(int row, int index) const
{
    // harmonicCount is 0 for a bad row, so this one test covers both indexes.
    if (index < 0 || index >= harmonicCount(row))
        return sharedEmptyHarmonic;
    return rows[size_t(row)].harmonics[size_t(index)];
}

// Returns the exact match, else the nearest point; on a tie the earlier one stays, so with points
// 120 and 130 a value of 125 gives 120. The sign of a point plays no part.
const calibrationPoint &calibrationTable::getPoint(int row, int harmonic, quint32 value) const
{
    const calibrationHarmonic &h = getHarmonic(row, harmonic);
    if (h.points.empty())
        return sharedEmptyPoint;
    const calibrationPoint *best = nullptr;
    quint32 bestDistance = 0;
    for (const calibrationPoint &p : h.points) {
        if (p.value == value)
            return p;
        const quint32 distance = p.value > value ? p.value - value : value - p.value;
        if (!best || distance < bestDistance) {
            best = &p;
            bestDistance = distance;
        }
    }
    return *best;
}

void calibrationTable::setRowFrequency(int row, double frequency)
{
    if (row >= 0 && row < rowCount())
        rows[size_t(row)].rowFrequency = frequency;
}

void calibrationTable::setValues(float a, float b)
{
    valueA = a;
    valueB = b;
}

// Returns the new row's index. Growing the vector can move the rows, so don't keep references from
// getHarmonic or getPoint across the add methods.
int calibrationTable::addRow(double frequency)
{
    calibrationRow row;
    row.rowFrequency = frequency;
    rows.push_back(row);
    return rowCount() - 1;
}

int calibrationTable::addHarmonic(int row, quint32 windowLow, quint32 windowHigh)
{
    if (row < 0 || row >= rowCount())
        return -1;
    calibrationHarmonic h;
    h.windowLow = windowLow;
    h.windowHigh = windowHigh;
    rows[size_t(row)].harmonics.push_back(h);
    return int(rows[size_t(row)].harmonics.size()) - 1;
}

void calibrationTable::addPoint(int row, int harmonic, const calibrationPoint &point)
{
    if (harmonic < 0 || harmonic >= harmonicCount(row))
        return;
    rows[size_t(row)].harmonics[size_t(harmonic)].points.push_back(point);
}

bool calibrationTable::setInUse(int row, int harmonic, bool inUse)
{
    if (harmonic < 0 || harmonic >= harmonicCount(row))
        return false;
    rows[size_t(row)].harmonics[size_t(harmonic)].inUse = inUse;
    return true;
}

bool calibrationTable::clearInUse()
{
    for (calibrationRow &row : rows) {
        for (calibrationHarmonic &h : row.harmonics)
            h.inUse = false;
    }
    return true;
}

bool calibrationTable::scrambleBlock(quint8 *buffer, int bufferSize, quint32 seed, int start, int length)
{
    return scramble(buffer, bufferSize, seed, start, length, true);
}

bool calibrationTable::unscrambleBlock(quint8 *buffer, int bufferSize, quint32 seed, int start, int length)
{
    return scramble(buffer, bufferSize, seed, start, length, false);
}
