#ifndef BENCHSETTINGS_H
#define BENCHSETTINGS_H

#include <QFile>
#include <QTemporaryDir>

// A benchmark's settings go to a temporary folder of its own, never to the
// user's: made before the application object, kept while the program runs.
class benchSettings
{
public:
    benchSettings()
    {
        if (m_dir.isValid())
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

#endif
