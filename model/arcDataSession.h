#ifndef ARCDATASESSION_H
#define ARCDATASESSION_H

#include "corvaneData.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QVector>

#include <memory>
#include <vector>

// The open session: a session folder with one data store per sensor, its
// session index file "index.corvane_session", and the sensors' addresses in
// the settings. Answers the views' questions by sensor index and interval
// (start <= t < end).
class arcDataSession : public QObject
{
    Q_OBJECT
public:
    static const QString sessionIndexFileName; // "index.corvane_session"
    static const QString modelPrefix;          // "KX": every sensor serial begins with it
    static const QString placeholderSerial;    // "KX x-x-x-x"

    arcDataSession();
    ~arcDataSession() override;

    // Queries by sensor index (the position of the store in the session).
    int sensorCount() const;
    // Store i; null for an index outside the stores. Stays valid for the session's life.
    corvaneData *sensorAt(int i) const;
    QString sensorSerial(int i) const;
    QString sensorChamberSerial(int i) const;
    double sensorRefreshRate(int i) const;
    bool isSensorConnected(int i) const;
    int indexOfSensor(const QString &serial) const;
    // The store of that serial; null when no store has it.
    corvaneData *sensorBySerial(const QString &serial) const;
    QVector<DataTransaction> getSampleDataForSensorAndInterval(int i, quint64 start,
                                                               quint64 end);
    QVector<arcEvent *> getEventDataForSensorAndInterval(int i, quint64 start, quint64 end,
                                                         QVector<eventType> types);
    // The events getEventDataForSensorAndInterval points to, copied under the store's event
    // lock: the copies stay valid and unchanged while the saving thread writes the store.
    QVector<arcEvent> getEventCopiesForSensorAndInterval(int i, quint64 start, quint64 end,
                                                         const QVector<eventType> &types);
    // Hands the same events to visit under the store's event lock
    // (corvaneData::visitEventsInInterval).
    void visitEventsForSensorAndInterval(int i, quint64 start, quint64 end,
                                         const QVector<eventType> &types,
                                         const std::function<void(const arcEvent &)> &visit);
    QVector<runRecord> getRunDataForSensorAndInterval(int i, quint64 start, quint64 end);
    QVector<arcEvent *> getEventPointersForSensorAndInterval(int i, quint64 start, quint64 end);
    bool hasUnsavedData();

    QString getBaseFolder() const { return baseFolder; }
    QString getIndexPath() const { return indexPath; }
    QString getVersion() const { return version; }
    QString getReanalysisSuffix() const { return reanalysisSuffix; }
    QString getSessionName() const;
    // Every "//" replaced by "/" in one left-to-right pass.
    static QString cleanPath(const QString &path);
    // Sub-folder text of a sensor for this session's version.
    QString sessionSubfolder(const QString &serial, const QString &chamber) const;

    // The store of that serial, new or existing. Null (the user is warned) when
    // the serial, or in version "0.1.0" the chamber, cannot be a folder name.
    // The caller holds the saving thread's session lock.
    corvaneData *addSensor(const QString &serial, const QString &chamber, const QString &address,
                           const QString &port);
    // Adds a store built from the files of a sensor folder; false when it holds none.
    bool addSensorFromFolder(const QString &folder);

    // Writes the session index and every store's index. True when all of it was
    // written, or when indexPath is empty (nothing is done then).
    bool saveSession(const QString &baseFolder, const QString &indexPath,
                     const QString &reanalysisSuffix);
    bool save();
    // Fills this (new) session from a session index and saves it. On failure the
    // setting "Current_Session" keeps its previous value. saveAfterLoad false
    // leaves out the closing save (benchmarks time the open without it).
    bool loadSession(const QString &baseFolder, const QString &indexPath, bool saveAfterLoad = true);

    // The lock that guards saves of this session (the saving thread's); the
    // session takes it for the saves it makes itself.
    void setSessionLock(QMutex *lock);

public slots:
    void switchSavedDataViewMode(QString reanalysisFile);
    bool isReanalysisModeActive();

private:
    corvaneData *store(int i) const;
    bool loadSessionLines(const QString &baseFolder, const QString &sessionName,
                          QTextStream &in);

    QString version;
    std::vector<std::unique_ptr<corvaneData>> stores;
    QString baseFolder;
    QString indexPath;
    QString reanalysisSuffix;
    bool reanalysisModeActive;
    QMutex *sessionLock;
    // The last save could not write the session index: the next save tries again.
    bool sessionFileUnsaved = false;
};

#endif
