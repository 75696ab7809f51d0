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
// what it points to. A name that does not decode to text that encodes back to
// its bytes is left out, as QDir leaves it out: no QString names that file.
// False (out empty, *error the errno when given) when the folder cannot be
// opened or its reading ends in an error part-way: such a listing says nothing
// about what the folder holds.
bool list(const QString &folder, QVector<entry> &out, int *error = nullptr);

// Test seam: while error is not 0, list() fails as a file system can, with that
// errno: at opening the folder when afterEntries < 0, else at reading the entry
// after the first afterEntries it keeps (a reading that fails part-way). Unset
// (0), the default, it changes nothing.
void injectFailure(int error, int afterEntries = -1);

} // namespace dirlisting

#endif
