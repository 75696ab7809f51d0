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

// Test seam: replaces the millisecond clock. An empty function restores the real one.
void set_tick_hook(std::function<quint32()> hook);

// Library diagnostics for the debug log.
void debug_output(const char *text);

// Test seam: replaces the pause. An empty function restores the real one.
void set_sleep_hook(std::function<void(quint32)> hook);

// Folder of the lock files, the same for every user: /run/lock when it is a folder
// that every user may write to, /tmp otherwise.
QString lock_directory();

// Test seam: the lock files go to this folder instead. An empty text restores the default.
void set_lock_directory(const QString &folder);

// Path of the lock file of a lock name.
QString lock_file_path(const QByteArray &name);

// File name of a lock: every byte outside [A-Za-z0-9_-] is written as %XX, so the
// name never holds a separator, never is "." or "..", and two names never meet.
QString lock_file_name(const QByteArray &name);

} // namespace zelmor_platform

// A named lock shared by every process of every user: an exclusive flock on a file
// in the lock folder that every user can open (mode 0666, never removed). A second
// create fails while the first holder lives, in this process as in others; the lock
// ends when the object is deleted or its process ends, however it ends.
class named_lock
{
public:
    enum create_result { created, already_exists, failed };
    enum lock_state { not_held, held, unusable };

    // On failed, error (when given) receives the errno of the cause.
    static named_lock *create(const QByteArray &name, create_result *result = nullptr, int *error = nullptr);
    // Whether some holder has the lock; unusable when its file cannot be opened or
    // locked (error, when given, receives the errno).
    static lock_state state(const QByteArray &name, int *error = nullptr);
    static bool is_held(const QByteArray &name) { return state(name) == held; }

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
