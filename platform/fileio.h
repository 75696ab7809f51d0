#ifndef FILEIO_H
#define FILEIO_H

#include <QByteArray>
#include <QString>

namespace fileio {

// Replaces the file with data through a temporary file; false when anything failed
// (the old file then stays as it was).
bool writeWhole(const QString &path, const QByteArray &data);

// The same, but a file that holds data already is not written again.
bool writeWholeIfChanged(const QString &path, const QByteArray &data);

// Reads a whole file; false when it cannot be opened or read.
bool readWhole(const QString &path, QByteArray &data);

// When the file (or what a link leads to) was last written, in milliseconds
// since the epoch: one look at the file and none at the time zone. False when
// there is nothing at path.
bool modifiedAt(const QString &path, qint64 &msecs);

} // namespace fileio

#endif
