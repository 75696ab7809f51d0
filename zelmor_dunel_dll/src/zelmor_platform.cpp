/*
 * Provides pauses, a millisecond tick, debug output, system-wide named locks and the protocol
 * settings. The two hooks and the lock folder override share hookMutex, while the settings live in
 * one function-local object. A lock name becomes an escaped file path, then an open descriptor,
 * which must pass checkLockFile before flock is tried. create keeps that descriptor in the
 * named_lock it returns, whereas state closes it again after a brief shared lock has shown whether
 * someone holds the exclusive one.
 */
#include "zelmor_platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex hookMutex;
std::function<void(quint32)> sleepHook;
std::function<quint32()> tickHook;
QString lockFolderOverride;

struct settings_values
{
    QByteArray guardC = zelmor_settings::defaultGuardC;
    QByteArray guardU = zelmor_settings::defaultGuardU;
    int replyDeadlineMs = zelmor_settings::defaultReplyDeadlineMs;
    int replyPacketCap = zelmor_settings::defaultReplyPacketCap;
    int waitForDataTimeoutMs = zelmor_settings::defaultWaitForDataTimeoutMs;
};

// Built on first use, so the defaults are ready even when another file's static initialiser asks
// for them.
settings_values &settings()
{
    static settings_values values;
    return values;
}

bool isGuard(const QByteArray &digits)
{
    if (digits.size() != 8)
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QByteArray lockPath(const QByteArray &name)
{
    return QFile::encodeName(zelmor_platform::lock_file_path(name));
}

// Opens an existing lock file; O_NONBLOCK so that a FIFO in its place cannot stall us.
int openExisting(const char *path)
{
    int fd;
    do {
        // O_NOFOLLOW refuses a symbolic link as the last path component. O_CLOEXEC keeps a program
        // started by exec from inheriting the descriptor, which would hold the flock beyond its
        // owner's life.
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the lock file, creating it when missing. An existing file is opened without
// O_CREAT: in a sticky folder the kernel may refuse O_CREAT on another user's file.
int openOrCreate(const char *path)
{
    // The file may appear or vanish between the two opens, so the pair is repeated; after eight
    // lost rounds the caller gets -1 with errno EEXIST.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = openExisting(path);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        do {
            // O_EXCL reports a file that appeared meanwhile as EEXIST instead of opening it with
            // O_CREAT. The umask may trim 0666, which checkLockFile then makes good.
            fd = ::open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // made by someone else in between: open theirs
    }
    errno = EEXIST;
    return -1;
}

// Only a regular file will do; one of ours that some umask narrowed is opened up
// so that every user can take the lock after us.
bool checkLockFile(int fd, int *error)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if ((st.st_mode & 0666) != 0666 && st.st_uid == ::geteuid())
        ::fchmod(fd, 0666); // best effort: the lock itself works without it
    return true;
}

} // namespace

namespace zelmor_platform {

void sleep_ms(quint32 ms)
{
    std::function<void(quint32)> hook;
    {
        QMutexLocker locker(&hookMutex);
        // Copied under the mutex but called after its release, so a hook may pause for long or
        // install another hook without blocking other users of the mutex.
        hook = sleepHook;
    }
    if (hook)
        hook(ms);
    else
        QThread::msleep(ms);
}

quint32 tick_count()
{
    {
        QMutexLocker locker(&hookMutex);
        // The hook runs with hookMutex held, and that mutex is not recursive, so a tick hook must
        // not call tick_count, sleep_ms or the hook setters.
        if (tickHook)
            return tickHook();
    }
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // The outer cast keeps the low 32 bits: 4294967301 ms reads as 5. Subtracting two ticks as
    // quint32 still gives the right span across one wrap.
    return quint32(quint64(clock.elapsed()));
}

void debug_output(const char *text)
{
    // The fixed format keeps percent signs in the text from being taken as conversions.
    qDebug("%s", text ? text : "");
}

void set_sleep_hook(std::function<void(quint32)> hook)
{
    QMutexLocker locker(&hookMutex);
    sleepHook = std::move(hook);
}

void set_tick_hook(std::function<quint32()> hook)
{
    QMutexLocker locker(&hookMutex);
    tickHook = std::move(hook);
}

QString lock_directory()
{
    {
        QMutexLocker locker(&hookMutex);
        if (!lockFolderOverride.isEmpty())
            return lockFolderOverride;
    }
    // Decided by the folder's mode alone, so that every user picks the same one.
    // Not $TMPDIR nor $XDG_RUNTIME_DIR: those may differ from user to user.
    struct stat st;
    // Creating a file in a folder takes both write and search permission, so both bits for others
    // are required.
    if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH)
        && (st.st_mode & S_IXOTH))
        return QStringLiteral("/run/lock");
    return QStringLiteral("/tmp");
}

void set_lock_directory(const QString &folder)
{
    QMutexLocker locker(&hookMutex);
    // cleanPath also drops a trailing slash, as lock_file_path adds its own.
    lockFolderOverride = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

QString lock_file_path(const QByteArray &name)
{
    return lock_directory() + QLatin1Char('/') + lock_file_name(name);
}

QString lock_file_name(const QByteArray &name)
{
    QString out;
    // Worst case: three characters for each escaped byte, plus five for the ending.
    out.reserve(name.size() * 3 + 5);
    for (char ch : name) {
        // Unsigned, so that a byte above 0x7F prints as two hex digits and not as a sign-extended
        // number.
        const uchar c = uchar(ch);
        // The percent sign is not plain either, which keeps names apart: "a/b" gives "a%2Fb.lock",
        // but "a%2Fb" gives "a%252Fb.lock".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                           || c == '_' || c == '-';
        if (plain)
            out += QLatin1Char(char(c));
        else
            out += QString::asprintf("%%%02X", unsigned(c));
    }
    out += QLatin1String(".lock");
    return out;
}

} // namespace zelmor_platform

named_lock::named_lock(int fd_, const QString &path) : fd(fd_), filePath(path) {}

named_lock::~named_lock()
{
    if (fd >= 0)
        ::close(fd); // closing the only descriptor ends the flock
}

named_lock *named_lock::create(const QByteArray &name, create_result *result, int *error)
{
    const QByteArray path = lockPath(name);
    int err = 0;
    // Reads err by reference, so each failing path must set it before calling this.
    auto fail = [&](create_result r) -> named_lock * {
        if (result)
            *result = r;
        if (error)
            *error = err;
        return nullptr;
    };
    const int fd = openOrCreate(path.constData());
    if (fd < 0) {
        err = errno;
        return fail(failed);
    }
    if (!checkLockFile(fd, &err)) {
        ::close(fd);
        return fail(failed);
    }
    int rc;
    do {
        // LOCK_NB fails at once instead of waiting for the holder. Each create opens the file
        // anew, and flock treats separate opens as rivals even within one process.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved before close, which may overwrite errno.
        err = errno;
        ::close(fd);
        return fail(err == EWOULDBLOCK ? already_exists : failed);
    }
    if (result)
        *result = created;
    if (error)
        *error = 0;
    // From here the descriptor belongs to the object, whose destructor closes it.
    return new named_lock(fd, QFile::decodeName(path));
}

named_lock::lock_state named_lock::state(const QByteArray &name, int *error)
{
    const QByteArray path = lockPath(name);
    int err = 0;
    lock_state s = not_held;
    // Opened without creating, so that asking about a lock leaves no file behind.
    const int fd = openExisting(path.constData());
    if (fd < 0) {
        if (errno != ENOENT) { // a missing file is held by nobody
            err = errno;
            s = unusable;
        }
    } else if (!checkLockFile(fd, &err)) {
        s = unusable;
    } else {
        int rc;
        do {
            // A shared request conflicts with an exclusive holder but not with other shared ones,
            // so simultaneous queries do not mistake each other for a holder.
            rc = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            ::flock(fd, LOCK_UN);
        } else if (errno == EWOULDBLOCK) {
            s = held;
        } else {
            err = errno;
            s = unusable;
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (error)
        *error = err;
    return s;
}

const char *const zelmor_settings::defaultGuardC = "52174096";
const char *const zelmor_settings::defaultGuardU = "52174097";

QByteArray zelmor_settings::guardC() { return settings().guardC; }
QByteArray zelmor_settings::guardU() { return settings().guardU; }

bool zelmor_settings::setGuardC(const QByteArray &digits)
{
    // A refused value leaves the guard in force unchanged.
    if (!isGuard(digits))
        return false;
    settings().guardC = digits;
    return true;
}

bool zelmor_settings::setGuardU(const QByteArray &digits)
{
    if (!isGuard(digits))
        return false;
    settings().guardU = digits;
    return true;
}

int zelmor_settings::replyDeadlineMs() { return settings().replyDeadlineMs; }
int zelmor_settings::replyPacketCap() { return settings().replyPacketCap; }
int zelmor_settings::waitForDataTimeoutMs() { return settings().waitForDataTimeoutMs; }

bool zelmor_settings::setReplyDeadlineMs(int ms)
{
    if (ms <= 0)
        return false;
    settings().replyDeadlineMs = ms;
    return true;
}

bool zelmor_settings::setReplyPacketCap(int packets)
{
    if (packets <= 0)
        return false;
    settings().replyPacketCap = packets;
    return true;
}

bool zelmor_settings::setWaitForDataTimeoutMs(int ms)
{
    if (ms <= 0)
        return false;
    settings().waitForDataTimeoutMs = ms;
    return true;
}

void zelmor_settings::restoreDefaults()
{
    // The member initialisers of settings_values are the defaults, so a setting added there with
    // an initialiser is reset here too.
    settings() = settings_values();
}
