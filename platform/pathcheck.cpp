/*
 * Decides whether a name can stand as one path component, and fits text to a byte limit or a
 * separated line. Both predicates share one structural test and differ in how they measure length;
 * the check variants add a log line on refusal.
 */
#include "pathcheck.h"

#include <QDebug>

namespace pathcheck {

namespace {

bool hasSafeStructure(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (name.size() <= 2 && (name == QLatin1String(".") || name == QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
        // Below 0x80 the two comparisons decide; the category lookup is needed only above, for
        // controls such as U+0085.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f
            || (c.unicode() >= 0x80 && c.category() == QChar::Other_Control))
            return false;
    }
    return true;
}

// Returns false so that it can stand after ||: an accepted name skips the call and logs nothing.
bool logRefusal(const QString &name, const char *context)
{
    qDebug() << context << ": refused name" << name;
    return false;
}

} // namespace

bool isSafeComponent(const QString &name)
{
    return name.size() <= 100 && hasSafeStructure(name);
}

bool checkComponent(const QString &name, const char *context)
{
    return isSafeComponent(name) || logRefusal(name, context);
}

bool isSafeFileName(const QString &name)
{
    // Measured in bytes: 127 letters "é" take 254 and pass, 128 take 256 and are refused.
    return hasSafeStructure(name) && name.toUtf8().size() <= fileNameByteLimit;
}

bool checkFileName(const QString &name, const char *context)
{
    return isSafeFileName(name) || logRefusal(name, context);
}

QString leftUtf8(const QString &text, int maxBytes)
{
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size()
                          && text.at(i + 1).isLowSurrogate();
        const uint code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : text.at(i).unicode();
        // Lone surrogates are written as U+FFFD (3 bytes).
        const int size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        // For "aé€" (1, 2 and 3 bytes) and a limit of 5, the sum stops at 3 and "aé" is returned.
        // A limit of 0 gives an empty string.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

QString fieldSafe(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c == QLatin1Char(';') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char('_');
    }
    return out;
}

} // namespace pathcheck
