#ifndef ZELMOR_TEST_SUPPORT_H
#define ZELMOR_TEST_SUPPORT_H

// Shared by the device library tests: a private folder for the lock files, recorded
// pauses instead of real ones, and packet builders.

#include "fake_libusb.h"
#include "zelmor_platform.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace zelmortest {

class environment
{
public:
    std::vector<quint32> sleeps;

    // Call from initTestCase. The lock folder is open to every user, as /run/lock is.
    bool setUp()
    {
        if (!folder.isValid())
            return false;
        const QString locks = QDir(folder.path()).filePath("locks");
        if (!QDir().mkdir(locks) || ::chmod(QFile::encodeName(locks).constData(), 01777) != 0
            || ::chmod(QFile::encodeName(folder.path()).constData(), 0755) != 0)
            return false;
        zelmor_platform::set_lock_directory(locks);
        zelmor_platform::set_sleep_hook([this](quint32 ms) { sleeps.push_back(ms); });
        return zelmor_platform::lock_directory() == QDir::cleanPath(locks);
    }
    QString lockPath() const { return zelmor_platform::lock_directory(); }
    QString folderPath() const { return folder.path(); }

private:
    QTemporaryDir folder;
};

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char(v >> 8);
    return b;
}

inline QByteArray le32(quint32 v)
{
    return le16(quint16(v)) + le16(quint16(v >> 16));
}

inline QByteArray f32(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return le32(bits);
}

struct entry
{
    float a, b, c, d;
};

// A frequency block: count, F, optionally 4 skipped bytes, then the entries.
inline QByteArray block(float first, const std::vector<entry> &entries, bool pulseWord = false, int countOverride = -1)
{
    QByteArray b;
    b.append(char(countOverride >= 0 ? countOverride : int(entries.size())));
    b.append(f32(first));
    if (pulseWord)
        b.append(QByteArray(4, '\x5A'));
    for (const entry &e : entries)
        b.append(f32(e.a) + f32(e.b) + f32(e.c) + f32(e.d));
    return b;
}

// A data packet: level, coarse counter, fine-tick stamp, ("P": two pulse values), blocks.
inline QByteArray dataPacket(char type, quint16 level, quint16 counter, quint32 stamp,
                             const QByteArray &blocks = QByteArray(), float pulse1 = 0.0f, float pulse2 = 0.0f)
{
    QByteArray payload = le16(level) + le16(counter) + le32(stamp);
    if (type == 'P')
        payload += f32(pulse1) + f32(pulse2);
    payload += blocks;
    return fakeusb::packet(type, payload);
}

inline const quint8 *bytes(const QByteArray &b)
{
    return reinterpret_cast<const quint8 *>(b.constData());
}

} // namespace zelmortest

#endif // ZELMOR_TEST_SUPPORT_H
