#include "zelmor_platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QMutex hookMutex;
std::function<void(quint32)> sleepHook;

struct settings_values
{
    QByteArray guardC = zelmor_settings::defaultGuardC;
    QByteArray guardU = zelmor_settings::defaultGuardU;
    int replyDeadlineMs = zelmor_settings::defaultReplyDeadlineMs;
    int replyPacketCap = zelmor_settings::defaultReplyPacketCap;
    int waitForDataTimeoutMs = zelmor_settings::defaultWaitForDataTimeoutMs;
};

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
    return QFile::encodeName(zelmor_platform::lock_directory() + QLatin1Char('/')
                             + zelmor_platform::lock_file_name(name));
}

} // namespace

namespace zelmor_platform {

void sleep_ms(quint32 ms)
{
    std::function<void(quint32)> hook;
    {
        QMutexLocker locker(&hookMutex);
        hook = sleepHook;
    }
    if (hook)
        hook(ms);
    else
        QThread::msleep(ms);
}

quint32 tick_count()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return quint32(quint64(clock.elapsed()));
}

void debug_output(const char *text)
{
    qDebug("%s", text ? text : "");
}

void set_sleep_hook(std::function<void(quint32)> hook)
{
    QMutexLocker locker(&hookMutex);
    sleepHook = std::move(hook);
}

QString lock_directory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QFileInfo info(runtime);
        if (info.isAbsolute() && info.isDir())
            return QDir::cleanPath(runtime);
    }
    return QDir::cleanPath(QDir::tempPath());
}

QString lock_file_name(const QByteArray &name)
{
    QString out;
    out.reserve(name.size() * 3 + 5);
    for (char ch : name) {
        const uchar c = uchar(ch);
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

named_lock *named_lock::create(const QByteArray &name, create_result *result)
{
    const QByteArray path = lockPath(name);
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (result)
            *result = (errno == EACCES) ? already_exists : failed;
        return nullptr;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (result)
            *result = (err == EWOULDBLOCK) ? already_exists : failed;
        return nullptr;
    }
    if (result)
        *result = created;
    return new named_lock(fd, QFile::decodeName(path));
}

bool named_lock::is_held(const QByteArray &name)
{
    const QByteArray path = lockPath(name);
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == EACCES || errno == ELOOP; // missing file: nobody holds it
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    if (rc == 0)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

const char *const zelmor_settings::defaultGuardC = "52174096";
const char *const zelmor_settings::defaultGuardU = "52174097";

QByteArray zelmor_settings::guardC() { return settings().guardC; }
QByteArray zelmor_settings::guardU() { return settings().guardU; }

bool zelmor_settings::setGuardC(const QByteArray &digits)
{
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
    settings() = settings_values();
}
