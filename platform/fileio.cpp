/*
 * Reads and writes whole files, gives a file's time and opens regular files, reporting failure by
 * returning false. Writing goes through QSaveFile, which puts the new content in place only at
 * commit; the variant that compares first ends in the same function. No state is kept between
 * calls.
 */
#include "fileio.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fileio {

bool writeWhole(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeWholeIfChanged(const QString &path, const QByteArray &data)
{
    QFile old(path);
    // The size is compared before the content, so a file of another length is not read. One that
    // cannot be opened counts as changed.
    if (old.open(QIODevice::ReadOnly) && old.size() == data.size() && old.readAll() == data)
        return true;
    // Closed before the write, since some platforms do not replace a file that is still open.
    old.close();
    return writeWhole(path, data);
}

bool readWhole(const QString &path, QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Text mode turns CR LF into LF, so data can be shorter than the file. It is overwritten even
    // when the read then fails.
    data = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool modifiedAt(const QString &path, qint64 &msecs)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // 12 s and 345678901 ns give 12000 + 345 = 12345; the rest of the millisecond is cut off.
    msecs = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1000000;
    return true;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    msecs = info.lastModified().toMSecsSinceEpoch();
    return true;
#endif
}

bool openRegularFile(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Not held by a FIFO put there since the look: the open does not wait, and
    // what was opened is looked at again.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The flags are fetched so that only O_NONBLOCK is taken away and later reads block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Once open, the file owns the handle.
        if (file.isOpen())
            file.close();
        else
            ::close(fd);
        return false;
    }
    return true;
#else
    if (!QFileInfo(path).isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
#endif
}

} // namespace fileio
