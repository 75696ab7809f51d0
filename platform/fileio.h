#ifndef FILEIO_H
#define FILEIO_H

#include <QByteArray>
#include <QString>

class QFile;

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

// Opens file (no name set) for reading the regular file at path, or what a link
// there leads to. Anything else (a FIFO, a device, a folder) is refused without
// being opened, as a FIFO would hold the open until a writer comes; false then,
// or when it cannot be opened.
bool openRegularFile(QFile &file, const QString &path);

} // namespace fileio

#endif
