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

// For names written into ';'-separated lines: ';', CR and LF become '_'.
QString fieldSafe(const QString &text);

} // namespace pathcheck

#endif
