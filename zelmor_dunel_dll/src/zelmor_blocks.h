#ifndef ZELMOR_BLOCKS_H
#define ZELMOR_BLOCKS_H

// Frequency blocks of the sensor's data packets, read only as far as the packet reaches.

#include "zelmor2_base.h"
#include "zelmor_bytes.h"

#include <complex>

namespace zelmor_blocks {

constexpr int entrySize = 16;

struct block
{
    int count = 0;           // entries the block claims
    float first = 0.0f;      // the block's first value F
    int entriesStart = 0;
    int entriesAvailable = 0; // entries that lie wholly within the packet
    int next = 0;            // offset of the following block
};

// The block offset of a data packet: 11, or 19 for a "P" packet.
inline int blockOffset(const zelmor_packet &packet) { return packet[0] == 'P' ? 19 : 11; }

// Reads the head of the block at offset; false when it does not fit the packet.
inline bool readBlock(const zelmor_packet &packet, int offset, bool skipPulseWord, block &b)
{
    const int size = int(packet.size());
    if (!zelmor_bytes::fits(size, offset, 5))
        return false;
    b.count = packet[size_t(offset)];
    b.first = zelmor_bytes::f32(&packet[size_t(offset) + 1]);
    b.entriesStart = offset + 5 + (skipPulseWord ? 4 : 0);
    b.entriesAvailable = b.entriesStart <= size ? qMin(b.count, (size - b.entriesStart) / entrySize) : 0;
    b.next = b.entriesStart + entrySize * b.count;
    return true;
}

struct entry
{
    std::complex<float> first;
    std::complex<float> second;
};

// Entry i of a block; i must be below entriesAvailable.
inline entry entryAt(const zelmor_packet &packet, const block &b, int i)
{
    const quint8 *p = &packet[size_t(b.entriesStart + entrySize * i)];
    using zelmor_bytes::f32;
    return {{f32(p), f32(p + 4)}, {f32(p + 8), f32(p + 12)}};
}

inline double magnitude(std::complex<float> z) { return double(std::abs(z)); }

inline double degrees(float radians) { return double(float(radians * 180.0 / 3.141592653589793)); }

// Phase of the second value relative to the first, in degrees. With guard, 0 when
// the first value's magnitude is not above 0.
inline double phase(const entry &e, bool guard)
{
    if (guard && !(std::abs(e.first) > 0.0f))
        return 0.0;
    return degrees(std::arg(e.second / e.first));
}

} // namespace zelmor_blocks

#endif // ZELMOR_BLOCKS_H
