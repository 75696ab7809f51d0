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

} // namespace fileio

#endif
