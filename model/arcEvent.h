#ifndef ARCEVENT_H
#define ARCEVENT_H

#include "DataTransaction.h"
#include "eventType.h"

#include <QDateTime>
#include <QString>
#include <QVector>

// One event recorded by a sensor: its start, sample spacing, raw and
// bin-averaged traces, three summary samples, its type and its event file.
// The traces are loaded from the file on demand and dropped again.
class arcEvent
{
public:
    static constexpr qint32 eventFileVersion = 3;
    static constexpr int baselineSamples = 200;
    static QString fileExtension(); // ".corvaneevent"

    arcEvent();
    // A live event: raw sample i at start + i * sampleInterval. The three traces
    // should be of one length; when they are not, the shortest length is used.
    arcEvent(quint64 start, int sampleInterval, const QVector<float> &voltage,
             const QVector<float> &currentReal, const QVector<float> &currentImaginary,
             eventType type, int filterWindow);

    // Summary, type and state
    bool initFromSummary(const QString &path, quint64 start, eventType type, int window);
    void setSummaries(quint64 minTime, double minFrequency, double minVoltage, double minReal,
                      double minImaginary, quint64 maxTime, double maxFrequency,
                      double maxVoltage, double maxReal, double maxImaginary, quint64 avgTime,
                      double avgFrequency, double avgVoltage, double avgReal,
                      double avgImaginary);
    void setSummaries(const DataTransaction &minimum, const DataTransaction &maximum,
                      const DataTransaction &average);
    DataTransaction minSummary() const { return minimumSample; }
    DataTransaction maxSummary() const { return maximumSample; }
    DataTransaction avgSummary() const { return averageSample; }

    eventType getType() const;
    void setType(eventType type);
    void setClassifiedType(eventType type);
    eventType getTypeCached();
    eventType getFileType() const { return fileType; }
    bool isEvent() const { return eventFlag; }
    bool isClassified() const { return classified; }
    int filterWindow() const;
    bool isEmpty() const { return raw.isEmpty() && filtered.isEmpty(); }
    int sampleCount() const { return raw.size(); }
    quint64 getStart() const { return start; }
    int getSampleInterval() const { return sampleInterval; }
    quint64 endTime() const;
    quint64 duration();
    QString fileName() const;
    QString getPath() const { return path; }
    bool isLoaded() const { return loaded; }
    bool isUnsaved() const { return unsaved; }
    QDateTime getLastAccess() const { return lastAccess; }
    bool operator<(const arcEvent &other) const { return start < other.start; }

    // Samples and files
    QVector<DataTransaction> getSamples();
    QVector<DataTransaction> getFullSamples();
    bool load();
    // Reads an event file (versions 1 to 3). False when the file cannot be
    // opened, has an unknown version or is truncated or damaged; the complete
    // records before the damage are then kept in the traces, but the event
    // does not count as loaded.
    bool fromFile(const QString &path);
    // Calls of fromFile so far, whatever their outcome (for tests).
    static quint64 fileReads();
    // Writes the event file (version 3) through a temporary file.
    bool toFile(const QString &path);
    bool unload();
    bool unloadIfSaved();
    void updateFiltered();
    void refreshFiltered();
    QVector<DataTransaction> getFiltered(int window) const;
    void computeSummaries(const QVector<DataTransaction> &trace);
    void classify(int threshold, int filterWindow, int maxLength1, int maxLength2,
                  int maxLength3, int minAmplitude1, int minAmplitude2, int minAmplitude3);

private:
    QVector<DataTransaction> binAverage(int window) const;
    void setSummariesFrom(const QVector<DataTransaction> &trace);

    eventType cachedType;
    bool typeCached;
    QDateTime lastAccess;
    eventType fileType;
    quint64 start;
    int sampleInterval;
    QVector<DataTransaction> raw;
    QVector<DataTransaction> filtered;
    bool unsaved;
    QString path;
    bool loaded;
    bool eventFlag;
    int fileWindow;
    bool classified;
    eventType classifiedType;
    int window;
    DataTransaction minimumSample;
    DataTransaction maximumSample;
    DataTransaction averageSample;
};

#endif
