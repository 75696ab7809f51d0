#include "numberText.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <cstring>

namespace numberText {

namespace {

// True when the shortest text of a value has seven significant digits ending in
// 5: the value may lie exactly halfway between two six-digit texts, where the
// stream rounds away from zero and the C++ library to even.
bool mayBeHalfway(const char *begin, const char *end)
{
    int digits = 0;
    int lastNonZero = 0;
    char last = 0;
    bool leading = true;
    for (const char *p = begin; p < end && *p != 'e'; ++p) {
        if (*p < '0' || *p > '9')
            continue;
        if (leading && *p == '0')
            continue;
        leading = false;
        ++digits;
        if (*p != '0') {
            lastNonZero = digits;
            last = *p;
        }
    }
    return lastNonZero == 7 && last == '5';
}

} // namespace

char *writeDouble(char *out, double v)
{
    if (v == 0.0) { // the stream writes no sign
        *out = '0';
        return out + 1;
    }
    if (std::isfinite(v)) {
        char shortest[maxLength];
        const std::to_chars_result s = std::to_chars(shortest, shortest + maxLength, v);
        if (s.ec == std::errc() && !mayBeHalfway(shortest, s.ptr)) {
            const std::to_chars_result r =
                std::to_chars(out, out + maxLength, v, std::chars_format::general, 6);
            if (r.ec == std::errc())
                return r.ptr;
        }
    }
    // Non-finite values and possible halfway cases.
    const QByteArray text = QString::number(v, 'g', 6).toLatin1();
    std::memcpy(out, text.constData(), size_t(text.size()));
    return out + text.size();
}

char *writeUnsigned(char *out, quint64 v)
{
    return std::to_chars(out, out + maxLength, v).ptr;
}

char *writeSigned(char *out, qint64 v)
{
    return std::to_chars(out, out + maxLength, v).ptr;
}

void appendDouble(QByteArray &out, double v)
{
    char buf[maxLength];
    out.append(buf, int(writeDouble(buf, v) - buf));
}

void appendUnsigned(QByteArray &out, quint64 v)
{
    char buf[maxLength];
    out.append(buf, int(writeUnsigned(buf, v) - buf));
}

void appendSigned(QByteArray &out, qint64 v)
{
    char buf[maxLength];
    out.append(buf, int(writeSigned(buf, v) - buf));
}

} // namespace numberText
