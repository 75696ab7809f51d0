#include "fileio.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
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
    if (old.open(QIODevice::ReadOnly) && old.size() == data.size() && old.readAll() == data)
        return true;
    old.close();
    return writeWhole(path, data);
}

bool readWhole(const QString &path, QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    data = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool modifiedAt(const QString &path, qint64 &msecs)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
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

} // namespace fileio
