#ifndef CSVEXPORTWRITER_H
#define CSVEXPORTWRITER_H

#include "DataTransaction.h"
#include "eventType.h"
#include "runRecord.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTextStream>
#include <QVector>

class arcEvent;
class QWidget;

// What the header block of every export file names.
struct csvExportHeader
{
    QString chamber;
    QString sensor;
    QString session;          // name of the session folder
    QDate exportDate;         // today
    QDateTime startCrop;      // "startCrop" of the export options; invalid when unset
    QDateTime endCrop;
    int runCount = 0;         // runs of the sensor's whole data range
    unsigned sampleCount = 0;
    unsigned eventCount = 0;
};

// The events of one sensor grouped by type name.
struct csvEventGrouping
{
    QVector<QString> typeNames;                     // ascending
    QMap<QString, QVector<arcEvent *>> eventsByType; // each in time order
};

// Writes the three export files (samples, events, RF-on runs) of one sensor to a
// text stream. Cells holding the delimiter, a double quote, CR or LF are quoted.
class csvExportWriter
{
public:
    static const QString headerTitle; // "Corvane RF Event Detector Data Export"

    csvExportWriter(QTextStream &stream, QChar delimiter);

    // Local "dd-MMM-yyyy_HH:mm:ss.zzz" followed by the remaining microseconds (3 digits).
    static QString formatMicroTimestamp(quint64 us);
    // One group per type name of the filter; events of other types are left out.
    static csvEventGrouping groupExportEvents(const QVector<arcEvent *> &events,
                                              const QVector<eventType> &filter);
    // Magnitude of the current in single precision, as the files show it.
    static float currentMagnitude(const DataTransaction &sample);

    // A text cell as written: quoted (with doubled quotes) when it holds the
    // delimiter, a double quote, CR or LF.
    QString cell(const QString &text) const;

    void writeExportHeader(const csvExportHeader &header, const QString &title);
    void writeSamplesFile(const csvExportHeader &header, const QVector<DataTransaction> &samples);
    // progressParent: parent of the progress box shown while the waveforms are written.
    void writeEventsFile(const csvExportHeader &header, const csvEventGrouping &grouping,
                         QWidget *progressParent);
    void writeRfOnFile(const csvExportHeader &header, const QVector<runRecord> &runs,
                       const QVector<arcEvent *> &events, const QVector<QString> &typeNames);

    void writeEventWaveforms(const csvEventGrouping &grouping, QWidget *progressParent);
    void writeEventTableHeading(const QVector<QString> &typeNames);
    // Six cells of row r for event j of a type (samples of that event).
    void writeEventSampleCells(const QVector<DataTransaction> &samples, int j, int r,
                               const QString &typeName);
    void writeEmptyCells(int n);

private:
    void text(const QString &s);   // a text cell, no delimiter
    void number(double v);         // a number cell, no delimiter
    void number(quint64 v);
    void delimiterOut();
    void line(const QString &label, const QString &value); // header line "label d value"
    static QVector<DataTransaction> samplesOf(arcEvent *event);

    QTextStream &out;
    QChar d;
    QString scratch;
    QTextStream scratchStream;
};

#endif
