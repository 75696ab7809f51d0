#include "pathcheck.h"

#include <QDebug>

namespace pathcheck {

bool isSafeComponent(const QString &name)
{
    if (name.isEmpty() || name.size() > 100)
        return false;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool checkComponent(const QString &name, const char *context)
{
    if (isSafeComponent(name))
        return true;
    qDebug() << context << ": refused name" << name;
    return false;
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
