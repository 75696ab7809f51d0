#ifndef CSVDATAIMPORTER_H
#define CSVDATAIMPORTER_H

#include <QString>
#include <QStringList>

class abstractCorvaneData;
class QTextStream;

// Reads CSV files of the older recording format from a folder tree. An event
// file (first line holding "Tovex data occurred") becomes one event of the
// store; any other file is read as a data log, which stores nothing.
class csvDataImporter
{
public:
    static const QString eventMarker;     // "Tovex data occurred"
    static const QString dataLogMarker;   // "Data collection start"

    csvDataImporter(const QString &chamberId, const QString &sensorSerial);

    QString chamberId() const { return chamber; }
    QString sensorSerial() const { return serial; }
    QStringList getFiles() const { return files; }

    bool setFiles(const QStringList &list);
    // Every file of the tree whose complete suffix contains "csv" (any case), in the
    // order found; each folder is listed once, also when links lead back to it.
    bool findFiles(const QString &folder);
    // Imports every file into the store; true also when cancelled or files were skipped.
    bool importInto(abstractCorvaneData *store);

    // The part of a first line after its first ':', trimmed (the whole line without one).
    static QString contextText(const QString &firstLine);
    // Start of an event file from its first line or its name; false when no reading gives
    // a date-time at or after the epoch.
    static bool eventStartTime(const QString &firstLine, const QString &path, quint64 &start);

private:
    static void importEventFile(QTextStream &stream, const QString &firstLine,
                                const QString &path, abstractCorvaneData *store);
    static void readDataLog(QTextStream &stream, const QString &firstLine, const QString &path);

    QStringList files;
    QString serial;
    QString chamber;
};

#endif
