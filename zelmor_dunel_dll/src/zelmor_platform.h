#ifndef ZELMOR_PLATFORM_H
#define ZELMOR_PLATFORM_H

// The device library's own small platform layer: pauses, a millisecond tick,
// debug output, the system-wide named lock of a sensor and the library's settings.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace zelmor_platform {

// Pauses the calling thread (QThread::msleep unless a test hook is installed).
void sleep_ms(quint32 ms);

// Monotonic milliseconds; wraps at 2^32 like the tick count it replaces.
quint32 tick_count();

// Library diagnostics for the debug log.
void debug_output(const char *text);

// Test seam: replaces the pause. An empty function restores the real one.
void set_sleep_hook(std::function<void(quint32)> hook);

// Folder of the lock files: $XDG_RUNTIME_DIR when it is an existing absolute
// folder, the temporary folder otherwise.
QString lock_directory();

// File name of a lock: every byte outside [A-Za-z0-9_-] is written as %XX, so the
// name never holds a separator, never is "." or "..", and two names never meet.
QString lock_file_name(const QByteArray &name);

} // namespace zelmor_platform

// A named lock shared by every process of the user: an exclusive flock on a file
// in the lock folder. A second create fails while the first holder lives, in this
// process as in others; the lock ends when the object is deleted or the process ends.
class named_lock
{
public:
    enum create_result { created, already_exists, failed };

    static named_lock *create(const QByteArray &name, create_result *result = nullptr);
    // True when some holder has the lock (or its file cannot be looked at).
    static bool is_held(const QByteArray &name);

    ~named_lock();
    QString path() const { return filePath; }

private:
    named_lock(int fd, const QString &path);
    named_lock(const named_lock &) = delete;
    named_lock &operator=(const named_lock &) = delete;

    int fd;
    QString filePath;
};

// Settings of the device protocol with their built-in defaults.
class zelmor_settings
{
public:
    // The guard numbers of the "C" and "U" commands: eight ASCII decimal digits.
    static QByteArray guardC();
    static QByteArray guardU();
    static bool setGuardC(const QByteArray &digits);
    static bool setGuardU(const QByteArray &digits);

    // A command that waits for its reply gives up after this many milliseconds
    // or after this many other packets, whichever comes first.
    static int replyDeadlineMs();
    static int replyPacketCap();
    static bool setReplyDeadlineMs(int ms);
    static bool setReplyPacketCap(int packets);

    // waitForData gives up after this many milliseconds without a sample.
    static int waitForDataTimeoutMs();
    static bool setWaitForDataTimeoutMs(int ms);

    static void restoreDefaults();

    static const char *const defaultGuardC;
    static const char *const defaultGuardU;
    static constexpr int defaultReplyDeadlineMs = 5000;
    static constexpr int defaultReplyPacketCap = 4096;
    static constexpr int defaultWaitForDataTimeoutMs = 5000;
};

#endif // ZELMOR_PLATFORM_H
