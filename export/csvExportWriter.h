#ifndef CSVEXPORTWRITER_H
#define CSVEXPORTWRITER_H

#include "DataTransaction.h"
#include "eventType.h"
#include "runRecord.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTextStream>
#include <QVector>

#include <functional>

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
    QVector<QString> typeNames;                           // ascending
    QMap<QString, QVector<const arcEvent *>> eventsByType; // each in time order
};

// What the samples and RF-on files read, a part at a time.
class csvExportSource
{
public:
    virtual ~csvExportSource() = default;
    // Hands the samples to f in time order, some at a time, until f returns false.
    virtual void readSamples(const std::function<bool(const QVector<DataTransaction> &)> &f) = 0;
    // Hands the runs to f in order.
    virtual void readRuns(const std::function<void(const runRecord &)> &f) = 0;
};

// Samples and runs held in memory.
class csvMemorySource : public csvExportSource
{
public:
    csvMemorySource(const QVector<DataTransaction> &samples, const QVector<runRecord> &runs)
        : samples(samples), runs(runs)
    {
    }
    void readSamples(const std::function<bool(const QVector<DataTransaction> &)> &f) override;
    void readRuns(const std::function<void(const runRecord &)> &f) override;

private:
    QVector<DataTransaction> samples;
    QVector<runRecord> runs;
};

// Writes the three export files (samples, events, RF-on runs) of one sensor to a
// text stream. Cells holding the delimiter, a double quote, CR or LF are quoted.
// What is written goes through a buffer of its own, which each file's writer
// empties into the stream (straight to its device when it writes UTF-8).
class csvExportWriter
{
public:
    static const QString headerTitle; // "Corvane RF Event Detector Data Export"

    csvExportWriter(QTextStream &stream, QChar delimiter);
    ~csvExportWriter();

    // Local "dd-MMM-yyyy_HH:mm:ss.zzz" followed by the remaining microseconds (3 digits).
    static QString formatMicroTimestamp(quint64 us);
    // One group per type name of the filter; events of other types are left out.
    static csvEventGrouping groupExportEvents(const QVector<const arcEvent *> &events,
                                              const QVector<eventType> &filter);
    static csvEventGrouping groupExportEvents(const QVector<arcEvent *> &events,
                                              const QVector<eventType> &filter);
    // Magnitude of the current in single precision, as the files show it.
    static float currentMagnitude(const DataTransaction &sample);

    // A text cell as written: quoted (with doubled quotes) when it holds the
    // delimiter, a double quote, CR or LF.
    QString cell(const QString &text) const;

    void writeExportHeader(const csvExportHeader &header, const QString &title);
    void writeSamplesFile(const csvExportHeader &header, csvExportSource &samples);
    void writeSamplesFile(const csvExportHeader &header, const QVector<DataTransaction> &samples);
    // progressParent: parent of the progress box shown while the waveforms are written.
    void writeEventsFile(const csvExportHeader &header, const csvEventGrouping &grouping,
                         QWidget *progressParent);
    void writeRfOnFile(const csvExportHeader &header, csvExportSource &runs,
                       const QVector<const arcEvent *> &events, const QVector<QString> &typeNames);
    void writeRfOnFile(const csvExportHeader &header, const QVector<runRecord> &runs,
                       const QVector<arcEvent *> &events, const QVector<QString> &typeNames);

    void writeEventWaveforms(const csvEventGrouping &grouping, QWidget *progressParent);
    void writeEventTableHeading(const QVector<QString> &typeNames);
    // Six cells of row r for event j of a type (samples of that event).
    void writeEventSampleCells(const QVector<DataTransaction> &samples, int j, int r,
                               const QString &typeName);
    void writeEmptyCells(int n);

private:
    void text(const QString &s);       // a text cell, no delimiter
    void number(double v);             // a number cell, no delimiter
    void number(quint64 v);
    void timestamp(quint64 us);        // formatMicroTimestamp as a cell
    void ascii(const char *begin, const char *end); // a cell of ASCII characters
    void delimiterOut();
    void newline();
    void line(const QString &label, const QString &value); // header line "label d value"
    // Hands what the buffer holds to the stream; when full is false, only once it is large.
    void flush(bool full = true);
    static QVector<DataTransaction> samplesOf(const arcEvent *event);

    QTextStream &out;
    QChar d;
    QByteArray delimiterBytes;  // d in UTF-8
    char asciiDelimiter;        // d when it is ASCII, else 0
    QByteArray buffer;          // UTF-8 not yet handed to the stream
    // The time stamp text of one second, without its six fraction digits; the
    // next seconds of the same local minute change only its two second digits.
    qint64 cachedSecond = -1;
    QByteArray secondText;
    bool secondQuoted = false;  // the second's text holds the delimiter
    bool secondUsable = false;  // the fraction digits can be appended (ASCII digits, no quote, CR or LF)
    qint64 cachedMinute = -1;   // local year, month, day, hour and minute of secondText
};

#endif
