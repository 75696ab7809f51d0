/*
 * Settles the file names of CSV and image exports and writes the images. For CSV, a name is tested
 * for its ending, repeated paths are numbered and a path is compared with its folder. For images,
 * targetFor turns the typed name and the chosen filter into a target, which save then writes; a
 * target left empty makes save refuse.
 */
#include "exportFiles.h"

#include "pathcheck.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSaveFile>
#include <QSet>

namespace {
const QString csvEnding = QStringLiteral(".csv");
}

bool isCsvFileName(const QString &text)
{
    return text.endsWith(csvEnding);
}

// The name must already end in ".csv", since the position is counted back from the end unchecked:
// "run.csv" with "_2" is split at 7 - 4 = 3 and gives "run_2.csv".
QString insertExportSuffix(const QString &csvName, const QString &suffix)
{
    QString name = csvName;
    return name.insert(name.size() - csvEnding.size(), suffix);
}

QStringList uniqueExportPaths(const QStringList &paths)
{
    QStringList out;
    QSet<QString> used;
    for (const QString &path : paths) {
        QString p = path;
        if (used.contains(p) && isCsvFileName(p)) {
            // Each try starts from the original path, so numbers do not pile up: "a.csv", "a.csv",
            // "a_2.csv" become "a.csv", "a_2.csv", "a_2_2.csv".
            for (int n = 2; used.contains(p); ++n)
                p = insertExportSuffix(path, QStringLiteral("_%1").arg(n));
        }
        used.insert(p);
        out.append(p);
    }
    return out;
}

bool isSafeExportPath(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!pathcheck::checkFileName(info.fileName(), "SessionForm::openExportFile"))
        return false;
    return QDir::cleanPath(info.path()) == QDir::cleanPath(folder);
}

namespace imageExport {

// targetFor looks for these endings in the chosen entry, so each must stay.
const QString fileFilter = QStringLiteral(
    "Portable Network Graphics file (*.png);;JPEG file (*.jpeg);;Bitmap file (*.bmp)");
const QString timeFormat = QStringLiteral("yyyy_MM_dd-HH_mm_ss");

QString defaultName(const QString &sessionFolder, const QDateTime &now)
{
    return sessionFolder + QStringLiteral("/Exports/") + now.toString(timeFormat);
}

target targetFor(const QString &typed, const QString &selectedFilter)
{
    QString name = typed;
    for (const char *ending : {".jpeg", ".png", ".bmp"}) {
        if (name.endsWith(QLatin1String(ending))) {
            name.chop(int(qstrlen(ending)));
            break;
        }
    }
    target t;
    if (selectedFilter.contains(QLatin1String(".jpeg"))) {
        t.path = name + QStringLiteral(".jpeg");
        t.format = "JPEG";
    } else if (selectedFilter.contains(QLatin1String(".png"))) {
        t.path = name + QStringLiteral(".png");
        t.format = "PNG";
    } else if (selectedFilter.contains(QLatin1String(".bmp"))) {
        t.path = name + QStringLiteral(".bmp");
        t.format = "BMP";
    }
    return t;
}

bool save(const QPixmap &picture, const target &t)
{
    if (t.path.isEmpty() || !t.format || picture.isNull())
        return false;
    // Written beside the old file and renamed over it once complete.
    QSaveFile file(t.path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!picture.save(&file, t.format)) {
        // Cancelling first makes commit drop the temporary file and leave an existing picture as
        // it was.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

} // namespace imageExport
