#ifndef EXPORTFILES_H
#define EXPORTFILES_H

#include <QDateTime>
#include <QString>
#include <QStringList>

class QPixmap;

// Per tile: its data range and the window that is exported (microseconds).
struct exportWindow
{
    quint64 dataStart = 0;
    quint64 selectionStart = 0;
    quint64 selectionEnd = 0;
    quint64 dataEnd = 0;
};

// True when the text ends in ".csv" (case-sensitive).
bool isCsvFileName(const QString &text);

// "<name>.csv" -> "<name><suffix>.csv".
QString insertExportSuffix(const QString &csvName, const QString &suffix);

// Paths of one export run made distinct: a path met before gets "_2", "_3", ...
// before ".csv", so that no sensor's files replace another's.
QStringList uniqueExportPaths(const QStringList &paths);

// True when the file's name may be created (no '/', '\\' or control character, at
// most 255 bytes of UTF-8) and the file lies directly in the folder.
bool isSafeExportPath(const QString &path, const QString &folder);

// The image export's choice of file and format.
namespace imageExport {

extern const QString fileFilter; // the save dialog's filter
extern const QString timeFormat; // default name: "yyyy_MM_dd-HH_mm_ss"

struct target
{
    QString path;             // empty: nothing is saved
    const char *format = nullptr;
};

// Default name: "<folder>/Exports/<local time>" (no extension).
QString defaultName(const QString &sessionFolder, const QDateTime &now);
// The typed name loses a ".jpeg", ".png" or ".bmp" ending; the chosen filter
// decides the ending and the format.
target targetFor(const QString &name, const QString &selectedFilter);
// Saves the picture as the target says; false when nothing was written.
bool save(const QPixmap &picture, const target &t);

} // namespace imageExport

#endif
