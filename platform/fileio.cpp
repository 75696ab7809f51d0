#include "fileio.h"

#include <QFile>
#include <QSaveFile>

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

} // namespace fileio
