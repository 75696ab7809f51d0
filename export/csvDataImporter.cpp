/*
 * Collects CSV files from a folder tree and turns event files into events of a store. findFiles or
 * setFiles fills the file list, each replacing the former one, and importInto works through it.
 * The first line decides the reader: with the event marker importEventFile parses the start time
 * and samples and calls addEvent, otherwise readDataLog just checks for a readable date. The
 * reader gets the same stream, already past that first line. Files that cannot be opened are
 * skipped without changing the result.
 */
#include "csvDataImporter.h"

#include "abstractCorvaneData.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QProgressDialog>
#include <QSet>
#include <QTextStream>

const QString csvDataImporter::eventMarker = QStringLiteral("Tovex data occurred");
const QString csvDataImporter::dataLogMarker = QStringLiteral("Data collection start");

namespace {

const QString nameDateFormat = QStringLiteral("yyyy_MM_dd hh_mm_ss");

QFileInfoList listEntries(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
}

bool isCsv(const QFileInfo &info)
{
    // completeSuffix starts after the first dot, so "a.csv.bak" counts as well, through "csv.bak".
    return info.completeSuffix().contains(QLatin1String("csv"), Qt::CaseInsensitive);
}

bool toMicroseconds(const QDateTime &dt, quint64 &out)
{
    if (!dt.isValid())
        return false;
    const qint64 ms = dt.toMSecsSinceEpoch();
    // A time before 1970 is negative and would wrap to a huge unsigned value. On failure out keeps
    // its value, so the caller can go on to another format.
    if (ms < 0)
        return false;
    out = quint64(ms) * 1000;
    return true;
}

} // namespace

csvDataImporter::csvDataImporter(const QString &chamberId, const QString &sensorSerial)
    : serial(sensorSerial), chamber(chamberId)
{
}

bool csvDataImporter::setFiles(const QStringList &list)
{
    files = list;
    return true;
}

bool csvDataImporter::findFiles(const QString &folder)
{
    QStringList found;
    QStringList folders;
    // Canonical paths of the folders taken, so that a link back up the tree ends the walk.
    QSet<QString> walked;
    walked.insert(QFileInfo(folder).canonicalFilePath());

    // Queues each new folder and collects CSV entries. Comparing canonical paths makes two links
    // to one folder count as one.
    auto take = [&](const QFileInfoList &entries) {
        for (const QFileInfo &info : entries) {
            if (info.isDir()) {
                const QString path = info.absoluteFilePath();
                const QString canonical = info.canonicalFilePath();
                if (!folders.contains(path) && !walked.contains(canonical)) {
                    walked.insert(canonical);
                    folders.append(path);
                }
            }
            if (isCsv(info))
                found.append(info.absoluteFilePath());
        }
    };
    take(listEntries(folder));
    // The list grows while it is walked, so the loop uses an index and reads the size again each
    // time; append could invalidate iterators.
    for (int i = 0; i < folders.size(); ++i)
        take(listEntries(folders.at(i)));
    files = found;
    return true;
}

QString csvDataImporter::contextText(const QString &firstLine)
{
    const int colon = firstLine.indexOf(QLatin1Char(':'));
    return (colon >= 0 ? firstLine.mid(colon + 1) : firstLine).trimmed();
}

bool csvDataImporter::eventStartTime(const QString &firstLine, const QString &path, quint64 &start)
{
    const QString context = contextText(firstLine);
    // The first ten characters are the date and the last nine a space plus the time, so text
    // between them is ignored: "2021_03_04 x 10_20_30" reads as "2021_03_04 10_20_30".
    if (toMicroseconds(QDateTime::fromString(context.left(10) + context.right(9), nameDateFormat), start))
        return true;
    if (toMicroseconds(QDateTime::fromString(context, QStringLiteral("M/d/yyyy h:mm:ss AP")), start))
        return true;
    const QString name = QFileInfo(path).fileName();
    // Last resort: a name such as "2021_03_04 10_20_30.csv" carries the date in its first 19
    // characters.
    return toMicroseconds(QDateTime::fromString(name.left(19), nameDateFormat), start);
}

bool csvDataImporter::importInto(abstractCorvaneData *store)
{
    QProgressDialog progress;
    progress.setWindowTitle(QStringLiteral("Importing data"));
    progress.setWindowFlags(progress.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    progress.setWindowIcon(QIcon(QStringLiteral(":/images/Images/talvoren.ico")));
    progress.setMinimum(0);
    progress.setMaximum(files.size());
    auto *label = new QLabel();
    progress.setLabel(label);
    progress.show();
    QApplication::processEvents();

    for (int i = 0; i < files.size(); ++i) {
        const QString &path = files.at(i);
        progress.setValue(i);
        label->setText(path);
        QApplication::processEvents();
        // processEvents has just handled a possible click on Cancel. Events of the files already
        // read stay in the store.
        if (progress.wasCanceled())
            break;

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        const QString firstLine = stream.readLine();
        if (firstLine.contains(eventMarker))
            importEventFile(stream, firstLine, path, store);
        else
            readDataLog(stream, firstLine, path);
    }
    return true;
}

void csvDataImporter::importEventFile(QTextStream &stream, const QString &firstLine,
                                      const QString &path, abstractCorvaneData *store)
{
    quint64 start = 0;
    if (!eventStartTime(firstLine, path, start)) {
        qDebug().noquote() << "event date parsing failed ::" << path;
        return;
    }
    QVector<float> voltage;
    QVector<float> currentReal;
    QVector<float> currentImaginary;
    QString line;
    while (stream.readLineInto(&line)) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() != 6)
            continue;
        bool isNumber = false;
        // The value itself is not used; the test drops heading rows that also have six columns.
        fields.at(0).toDouble(&isNumber);
        if (!isNumber)
            continue;
        voltage.append(fields.at(1).toFloat());
        currentReal.append(fields.at(2).toFloat());
        currentImaginary.append(fields.at(3).toFloat());
    }
    // Without a store the file is parsed and nothing is kept.
    if (store) {
        store->addEvent(start, 1, voltage, currentReal, currentImaginary,
                        eventType(QStringLiteral("E11")));
    }
}

void csvDataImporter::readDataLog(QTextStream &stream, const QString &firstLine, const QString &path)
{
    QString contextDate;
    if (firstLine.contains(dataLogMarker, Qt::CaseInsensitive)) {
        contextDate = contextText(firstLine);
        qDebug().noquote() << "result ::" << contextDate;
    }
    // The log's samples are not stored: its lines are read and dropped.
    QString line;
    while (stream.readLineInto(&line)) {
    }
    // The last 23 characters are 19 of date and time plus the four of ".csv".
    const QDateTime fromPath =
        QDateTime::fromString(path.right(23).left(19), nameDateFormat);
    const QDateTime fromContext =
        QDateTime::fromString(contextDate, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!fromPath.isValid() && !fromContext.isValid())
        qDebug() << "failed parsing context date";
}
