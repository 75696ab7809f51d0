/*
 * Reads a folder in one pass, through readdir on Unix and through QDirIterator elsewhere. Either
 * version of list() first empties out and looks at the injected failure, then appends one entry
 * for each name it keeps. On Unix a name's type comes with its directory record where possible,
 * and fstatat on the open folder's descriptor settles unknown types and link targets. The injected
 * failure is process-wide state held in two atomics, so it applies to list() calls in every thread
 * until it is set back to 0.
 */
#include "dirlisting.h"

#include <QFile>

#include <atomic>
#include <cerrno>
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

namespace {

// The failure injectFailure sets: an errno (0 for none), and where it happens.
std::atomic<int> injectedError{0};
std::atomic<int> injectedAfter{-1};

} // namespace

void injectFailure(int error, int afterEntries)
{
    // Stored before the error because list() loads the error first: a call that sees the new error
    // then sees its position too.
    injectedAfter = afterEntries;
    injectedError = error;
}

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

bool list(const QString &folder, QVector<entry> &out, int *error)
{
    out.clear();
    const int injected = injectedError;
    const int failAfter = injected != 0 ? int(injectedAfter) : -1;
    // Entries already appended are dropped here, so a failure part-way never leaves a partial
    // listing with the caller.
    const auto fail = [&](int code) {
        out.clear();
        if (error)
            *error = code;
        return false;
    };
    if (injected != 0 && failAfter < 0)
        return fail(injected);
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return fail(errno);
    // The descriptor belongs to dir and ends with closedir, so it is used only inside the loop and
    // never closed by itself.
    const int fd = ::dirfd(dir);
    for (;;) {
        // readdir gives null at the end and on an error; only errno tells them apart.
        errno = 0;
        const dirent *d = nullptr;
        // With failAfter 2, the pass after the second kept entry leaves d null with errno set and
        // so takes the path of a real read error. Skipped names do not count, as out grows only at
        // the append.
        if (injected != 0 && out.size() >= failAfter)
            errno = injected;
        else
            d = ::readdir(dir);
        if (!d) {
            // Saved before closedir, which may change errno itself.
            const int code = errno;
            ::closedir(dir);
            if (code != 0)
                return fail(code);
            break;
        }
        const char *n = d->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        entry e;
        // Names in ASCII read alike in every encoding; Latin-1 decodes them quickest.
        const size_t length = std::strlen(n);
        // The top bit stays set in the OR if one byte has it: 0x61 | 0xC3 is 0xE3, which is not
        // below 0x80, so the name takes the slower path.
        uchar any = 0;
        for (size_t i = 0; i < length; ++i)
            any |= uchar(n[i]);
        if (any < 0x80) {
            e.name = QString::fromLatin1(n, int(length));
        } else {
            // Decoded inside a path, as QDir decodes it: alone, a leading U+FEFF
            // would be taken for a byte order mark and dropped.
            e.name = QFile::decodeName('/' + QByteArray::fromRawData(n, int(length))).mid(1);
            // Text that does not give the bytes back names another file, or none.
            const QByteArray back = QFile::encodeName(e.name);
            if (size_t(back.size()) != length || std::memcmp(back.constData(), n, length) != 0)
                continue;
        }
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
            // A look that fails, for example because the entry has gone since it was read, gives
            // other and does not end the listing.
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
            // Flags 0 make fstatat follow the link; a link that leads nowhere, or round in a loop,
            // fails here and becomes missing.
            e.target = ::fstatat(fd, n, &st, 0) == 0 ? typeOfMode(st.st_mode) : entryType::missing;
        }
        out.append(e);
    }
    return true;
}

#else

bool list(const QString &folder, QVector<entry> &out, int *error)
{
    out.clear();
    const int injected = injectedError;
    // An injected error fails the call right here, whatever position was set with it.
    if (injected != 0 || !QFileInfo(folder).isDir()) {
        if (error)
            *error = injected != 0 ? injected : ENOENT;
        return false;
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entry e;
        e.name = it.fileName();
        const auto kind = [](const QFileInfo &i) {
            return i.isDir() ? entryType::directory : i.isFile() ? entryType::file : entryType::other;
        };
        // isDir and isFile answer for what a link leads to, so isSymLink has to be asked first;
        // the same lambda then serves for the target.
        e.type = info.isSymLink() ? entryType::symlink : kind(info);
        e.target = e.type == entryType::symlink ? (info.exists() ? kind(info) : entryType::missing)
                                                : e.type;
        out.append(e);
    }
    return true;
}

#endif

} // namespace dirlisting
