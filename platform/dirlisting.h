#ifndef DIRLISTING_H
#define DIRLISTING_H

#include <QString>
#include <QVector>

// One read of a folder: names and entry types, without a stat per entry.
namespace dirlisting {

enum class entryType : quint8 { file, directory, symlink, other, missing };

struct entry
{
    QString name;
    entryType type = entryType::other;   // of the entry itself
    entryType target = entryType::other; // what a symbolic link leads to (missing when
                                         // nothing); else the same as type
};

// The folder's entries without "." and "..", in the order the file system gives
// them. Types come from the directory entries; an entry is looked at on its own
// only when the file system does not give its type, and a symbolic link to learn
// what it points to. False (out empty) when the folder cannot be read.
bool list(const QString &folder, QVector<entry> &out);

} // namespace dirlisting

#endif
