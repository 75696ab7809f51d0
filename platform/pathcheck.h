#ifndef PATHCHECK_H
#define PATHCHECK_H

#include <QString>

// Outside names (serial numbers, chamber IDs, recipe names, file names read
// from index files) pass through here before they touch the file system.
namespace pathcheck {

// True when the name may be used as one path component: non-empty, at most
// 100 characters, no '/' or '\\', not "." or "..", no control characters.
bool isSafeComponent(const QString &name);

// Same check; logs "<context>: refused name ..." when the name is refused.
bool checkComponent(const QString &name, const char *context);

// The file system's limit for one name, in bytes of UTF-8.
constexpr int fileNameByteLimit = 255;

// Names the program composes itself (export and summary files): the same
// forbidden characters as above, but up to fileNameByteLimit bytes in UTF-8.
bool isSafeFileName(const QString &name);

// Same check; logs "<context>: refused name ..." when the name is refused.
bool checkFileName(const QString &name, const char *context);

// The longest start of text whose UTF-8 form has at most maxBytes bytes; a
// surrogate pair is never split.
QString leftUtf8(const QString &text, int maxBytes);

// For names written into ';'-separated lines: ';', CR and LF become '_'.
QString fieldSafe(const QString &text);

} // namespace pathcheck

#endif
