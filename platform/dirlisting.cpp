#include "dirlisting.h"

#include <QFile>

#include <cstring>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <QDirIterator>
#include <QFileInfo>
#endif

namespace dirlisting {

#ifdef Q_OS_UNIX

namespace {

entryType typeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return entryType::file;
    if (S_ISDIR(mode))
        return entryType::directory;
    if (S_ISLNK(mode))
        return entryType::symlink;
    return entryType::other;
}

} // namespace

bool list(const QString &folder, QVector<entry> &out)
{
    out.clear();
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return false;
    const int fd = ::dirfd(dir);
    while (const dirent *d = ::readdir(dir)) {
        const char *n = d->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        entry e;
        // Names in ASCII read alike in every encoding; Latin-1 decodes them quickest.
        const size_t length = std::strlen(n);
        uchar any = 0;
        for (size_t i = 0; i < length; ++i)
            any |= uchar(n[i]);
        e.name = any < 0x80 ? QString::fromLatin1(n, int(length)) : QFile::decodeName(n);
        switch (d->d_type) {
        case DT_REG:
            e.type = entryType::file;
            break;
        case DT_DIR:
            e.type = entryType::directory;
            break;
        case DT_LNK:
            e.type = entryType::symlink;
            break;
        case DT_UNKNOWN: {
            struct stat st;
            e.type = ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 ? typeOfMode(st.st_mode)
                                                                     : entryType::other;
            break;
        }
        default:
            e.type = entryType::other;
            break;
        }
        e.target = e.type;
        if (e.type == entryType::symlink) {
            struct stat st;
            e.target = ::fstatat(fd, n, &st, 0) == 0 ? typeOfMode(st.st_mode) : entryType::missing;
        }
        out.append(e);
    }
    ::closedir(dir);
    return true;
}

#else

bool list(const QString &folder, QVector<entry> &out)
{
    out.clear();
    if (!QFileInfo(folder).isDir())
        return false;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entry e;
        e.name = it.fileName();
        const auto kind = [](const QFileInfo &i) {
            return i.isDir() ? entryType::directory : i.isFile() ? entryType::file : entryType::other;
        };
        e.type = info.isSymLink() ? entryType::symlink : kind(info);
        e.target = e.type == entryType::symlink ? (info.exists() ? kind(info) : entryType::missing)
                                                : e.type;
        out.append(e);
    }
    return true;
}

#endif

} // namespace dirlisting
