#ifndef ZELMOR_BYTES_H
#define ZELMOR_BYTES_H

// Little-endian numbers in byte buffers, and a writer that never runs past its buffer.

#include <QtGlobal>

#include <cstring>

namespace zelmor_bytes {

inline quint16 u16(const quint8 *p) { return quint16(p[0] | (p[1] << 8)); }
inline qint16 i16(const quint8 *p) { return qint16(u16(p)); }

inline quint32 u32(const quint8 *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

inline quint64 u64(const quint8 *p) { return quint64(u32(p)) | (quint64(u32(p + 4)) << 32); }

inline float f32(const quint8 *p)
{
    const quint32 bits = u32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline double f64(const quint8 *p)
{
    const quint64 bits = u64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void put16(quint8 *p, quint16 v)
{
    p[0] = quint8(v);
    p[1] = quint8(v >> 8);
}

inline void put32(quint8 *p, quint32 v)
{
    put16(p, quint16(v));
    put16(p + 2, quint16(v >> 16));
}

// True when n bytes from offset lie within a buffer of size bytes.
inline bool fits(int size, int offset, int n)
{
    return offset >= 0 && n >= 0 && size >= 0 && offset <= size - n;
}

// Appends little-endian values to a fixed buffer; once a value does not fit,
// nothing more is written and ok() stays false.
class writer
{
public:
    writer(quint8 *buffer_, int size_) : buffer(buffer_), size(size_) {}

    bool ok() const { return good; }
    int position() const { return pos; }

    void u8(quint8 v) { bytes(&v, 1); }
    void u16(quint16 v)
    {
        quint8 b[2];
        put16(b, v);
        bytes(b, 2);
    }
    void u32(quint32 v)
    {
        quint8 b[4];
        put32(b, v);
        bytes(b, 4);
    }
    void f32(float f)
    {
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        u32(bits);
    }
    void f64(double d)
    {
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        u32(quint32(bits));
        u32(quint32(bits >> 32));
    }
    void bytes(const quint8 *data, int n)
    {
        if (!good || !fits(size, pos, n)) {
            good = false;
            return;
        }
        std::memcpy(buffer + pos, data, size_t(n));
        pos += n;
    }

private:
    quint8 *buffer;
    int size;
    int pos = 0;
    bool good = true;
};

} // namespace zelmor_bytes

#endif // ZELMOR_BYTES_H
