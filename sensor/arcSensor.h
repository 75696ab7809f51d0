#ifndef ARCSENSOR_H
#define ARCSENSOR_H

#include "Recipe.h"
#include "SensorWorker.h"
#include "Webservice.h"
#include "sensorConfiguration.h"
#include "sensorProtocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVector>
#include <functional>

class abstractCorvaneData;

// Connection state, the value carried by stateChange(int).
enum eSensorState {
    StateDisconnected = 0, // not connected, or reconnecting
    StateConnected = 1,    // polling the frame service
    StateDownloading = 2   // fetching waiting events and samples
};

// The client of one networked sensor: polls its frame service, downloads its
// waiting events and samples into the attached data store, reads and writes
// its configuration and recipe, and reconnects after time-outs and errors.
// Everything runs on the thread that created it (the GUI thread).
//
// Lifetime: the client may be deleted from inside any of its own signals only
// with deleteLater(); its waits are timers, so no nested event loop ever runs
// inside its reply handling.
class arcSensor : public QObject
{
    Q_OBJECT
public:
    arcSensor(const QString &host, int port, QObject *parent = nullptr);
    ~arcSensor() override;

    void connectToSensor();
    void closeConnection();
    bool setDataStore(abstractCorvaneData *store);
    void setHost(const QString &host);
    QString getHost() const { return host; }
    int getPort() const { return port; }
    QString getSerialNumber() const { return info.serialNumber; }
    QString getSensorTime() const { return status.sensorTime; }
    bool isConnected() const { return state == StateConnected || state == StateDownloading; }
    bool getRfOnState() const;

    // Commands.
    bool sendConfig(const sensorConfiguration &config);
    bool sendRecipe(const Recipe &newRecipe);
    bool sendEventTrigger();
    void clearData();

    // Replies of the configuration and recipe services.
    bool processConfigReply(const QByteArray &body);
    bool processRecipeReply(const QByteArray &body);

    // URLs of the sensor's services.
    QUrl buildRequestUrl(eMessage kind, const QString &query) const;
    QUrl buildPostUrl(eMessage kind) const;
    eMessage messageTypeOfUrl(const QUrl &url) const;

    static QStringList splitValueList(const QString &valueText);
    // Reads a data reply into records; false when the reply is refused.
    bool parseData(const QByteArray &body, QVector<DataTransaction> &records) const;

    // State for the tile, the dialog and tests.
    int getState() const { return state; }
    quint64 getDownloadIndex() const { return downloadIndex; }
    int getEventsFetched() const { return eventsFetched; }
    quint64 getBootTimeUs() const { return status.bootTimeUs; }
    QString getDataServicePath() const { return dataServicePath; }
    sensorConfiguration getConfiguration() const { return configuration; }
    Recipe getRecipe() const { return recipe; }
    const InfoWebservice &getInfo() const { return info; }
    const FrameWebservice &getFrame() const { return frame; }
    const StatusWebservice &getStatus() const { return status; }
    abstractCorvaneData *getDataStore() const { return dataStore; }
    // Samples and events that stayed unreadable after a reconnection and were
    // skipped (logged with the sensor and the index).
    int getSkippedSamples() const { return skippedSamples; }
    int getSkippedEvents() const { return skippedEvents; }

    // Keeps the start of the sensor's run in the settings, so that a later run
    // of the program gives the samples of the same run the same time base and
    // does not store again what the store already holds. Off by default; the
    // sensor registry switches it on.
    void setRememberStart(bool on) { rememberStart = on; }

    // Test seams; the defaults are 10000, 500 (the poll without a store waits
    // three periods), 1000 and 10 ms.
    void setReconnectDelayMs(int ms) { reconnectDelayMs = ms; }
    void setPollPeriodMs(int ms) { pollPeriodMs = ms; }
    void setReplyTimeoutMs(int ms) { worker->setReplyTimeoutMs(ms); }
    void setDispatchIntervalMs(int ms) { worker->setDispatchIntervalMs(ms); }
    // Shifts the client's view of the current time (default 0).
    void setClockOffsetMs(qint64 ms) { clockOffsetUs = ms * 1000; }
    // An item whose reply arrives whole but cannot be read is asked for
    // again after waitMs (-1: the reconnect delay), and skipped only after at
    // least `tries` such replies over at least minMs, once a later item reads
    // (defaults 10, -1 and 300000).
    void setUnreadableAllowance(int tries, int waitMs, qint64 minMs)
    {
        unreadableTries = qMax(1, tries);
        unreadableWaitMs = waitMs;
        unreadableMinMs = qMax<qint64>(0, minMs);
    }
    // Waiting points or events above this count cannot be held by a sensor
    // (default 1000000); a download fetches at most this many.
    void setMaxPlausibleCount(int count) { maxPlausibleCount = qMax(7, count); }

signals:
    void stateChange(int state);
    void statusUpdate(QString status_message);
    // A request for the sensor's info, status or data failed with this network
    // error; the client tries again after its reconnect delay.
    void connectionError(QString errorText);
    void downloadStatus(int downloadIndex, int numberOfPoints, int eventsFetched, int numberOfEvents);
    void dataUpdated(qulonglong time);
    void configUpdated();
    void recipeUpdated();
    // The counts of skipped samples and events went up.
    void itemsSkipped(int samples, int events);
    // An item whose reply cannot be read is asked for again: what and how
    // often; empty once it was read or skipped.
    void retryingItem(QString text);
    // The sensor was not connected: its info reply cannot be used (the reason
    // says why).
    void connectionRefused(QString reason);

private slots:
    void processReply(QByteArray data, QUrl url);
    void replyTimedOut();
    void processReplyError(QByteArray reply_data, QUrl reply_url);

private:
    void processDisconnectedState(eMessage kind, const QByteArray &body);
    void processConnectedState(eMessage kind, const QByteArray &body, const QUrl &url);
    void processDownloadState(eMessage kind, const QByteArray &body);
    void continueAfterUnreadReply();
    void nextPollStep();
    void nextDownloadStep();
    void queueEventsRequest();
    void queueDataRequest();
    void storeData(const QByteArray &body);
    void processEventReply(const QByteArray &body);
    void readFrame(const QByteArray &body);
    // False when a count was not believed (and capped).
    bool parseFrame(FrameWebservice &f, const QByteArray &body) const;
    void countsLost();
    void readStatus(const QByteArray &body);
    void resetDownloadIndices(const char *why);
    // After an acknowledgement that was (confirmed: its answer is a frame), or
    // may have been, taken.
    void acknowledged(const char *why, bool confirmed);
    static bool frameReadable(const QByteArray &body);
    // The samples or events look older than those stored: true when the start
    // is to be read again first (once, until that kind gets newer again).
    bool timeWentBack(bool &verified);
    // A sample or event that this run cannot give: the start is read again,
    // and a new run begins with it.
    void sawNewRun(const char *what, quint64 time);
    // The samples of records not newer than the last stored one are held by
    // the store as they are (false: a new run's, and the start is read again).
    bool heldAsStored(const QVector<DataTransaction> &records);
    void storeRefused();
    // The retry path after an error: told as disconnected, then after the
    // reconnection delay the info (and, while connected, the status) again.
    void retryConnection();
    // The index and limit a data or events request asked for.
    struct askedItem
    {
        bool valid = false;
        quint64 index = 0;
        quint64 limit = 0;
    };
    askedItem askedBy(const QUrl &url) const;
    // A reply that arrived whole but cannot be read: a slice is narrowed
    // first; a single sample or an event is asked for again after a wait, and
    // skipped only when it stayed unreadable long while a later one reads.
    void itemUnreadable(eMessage kind, const askedItem &asked, const QString &why);
    bool isProbe(eMessage kind, const askedItem &asked) const;
    // The probe found a later item that reads, or none: the first is asked
    // for again at once when it is due to be skipped, else after the wait.
    void endProbe(eMessage kind, bool laterReads);
    // Items up to (not including) `next` were read.
    void itemsTaken(eMessage kind, quint64 next);
    void itemTaken(eMessage kind);
    void tellRetrying(const QString &text);
    QString skippedSoFar() const;
    int retryWaitMs() const { return unreadableWaitMs >= 0 ? unreadableWaitMs : reconnectDelayMs; }
    // Nothing where the frame said an item waits: the download ends with what
    // was fetched, once the sensor's start has been read again.
    void nothingAt(eMessage kind);
    // The download stops at what was fetched: the next frame tells what waits.
    void endDownloadAt(quint64 points);
    // Keeps a slice in step with the last stored sample; false when the
    // sensor's indices moved and the slice is asked for again from elsewhere.
    bool continuesStored(const QVector<DataTransaction> &records, const askedItem &asked, bool &overlaps);
    void takeStoreTimes();
    // The newest sample or event time stored of this sensor (0: none).
    quint64 newestStoredTime();
    bool loadRememberedStart();
    void saveRememberedStart();
    QString rememberedStartKey() const;
    void queueGet(eMessage kind, const QString &query = QStringLiteral(""));
    // Runs step after ms milliseconds; nothing is sent for this sensor meanwhile.
    void waitThen(int ms, std::function<void()> step);
    void cancelWait();

    int state = StateDisconnected;
    SensorWorker *worker = nullptr;
    abstractCorvaneData *dataStore = nullptr;
    sensorConfiguration configuration;
    Recipe recipe;
    int port = 0;
    QString host;
    int reconnectDelayMs = 10000;
    int pollPeriodMs = 500;
    quint64 maxPointsPerRequest = 20;
    QString dataServicePath;
    EventWebservice event;
    StatusWebservice status;
    InfoWebservice info;
    FrameWebservice frame;
    quint64 downloadIndex = 0;
    int eventsFetched = 0;

    quint64 lastBootTimeUs = 0;       // boot time of the sensor's current run, as derived
    quint64 lastBaseUs = 0;           // the time base of that run (the boot time, or later)
    quint64 lastBootDerivedAtUs = 0;  // when it was derived
    quint64 lastBootUptime = 0;       // the sensor's uptime then
    quint64 lastUptime = 0;           // the sensor's uptime last read in this run
    qint64 clockOffsetUs = 0;
    quint64 lastStoredSampleTime = 0; // newest sample handed to the store in this run
    quint64 lastStoredEventTime = 0;  // newest event handed to the store in this run
    // The newest sample and event an acknowledgement covered in this run: the
    // sensor never gives them, nor any before them, again. Those asked for
    // last, until its answer confirms them.
    quint64 ackedSampleTime = 0;
    quint64 ackedEventTime = 0;
    quint64 ackAskedTime = 0;
    quint64 ackAskedEventTime = 0;
    quint64 lastFetchedTime = 0;      // the last sample of the last slice taken
    quint64 fetchedEnd = 0;           // the index after that slice (0: not known)
    bool newRunSeen = false;          // samples came that this run cannot give again
    bool samplesVerified = false;     // the start was checked since samples last looked old
    bool eventsVerified = false;      // the same for events
    int storeRefusals = 0;            // consecutive refusals by the store
    bool baseContinues = false;       // the time base is that of an earlier derivation
    bool storeTimesTaken = false;     // the newest times of the attached store are known
    bool rememberStart = false;
    // The samples or events, from the one a download is held at on, whose
    // replies arrived whole but could not be read. Each time the first is
    // asked for again, the ones after it are too, up to the first that reads.
    struct unreadableRun
    {
        quint64 start = 0;       // the item the download is held at
        QVector<qint64> since;   // per item from start on: first unreadable reply, monotonic ms
        QVector<int> tries;      // and how many
        quint64 probe = 0;       // the item after start being asked for (0: none)
        bool countsRead = false; // the frame was read again for the probe
        bool laterRead = false;  // a later item read since the first failed
        bool active() const { return !tries.isEmpty(); }
    };
    unreadableRun badData;
    unreadableRun badEvent;
    int unreadableTries = 10;
    int unreadableWaitMs = -1;
    qint64 unreadableMinMs = 300000;
    quint64 dataLimit = 20;      // slice size, narrowed while a slice cannot be read
    // A frame asked for during the download, for both counts or only the events'.
    enum eCounts { CountsNone, CountsAll, CountsEvents };
    eCounts countsAsked = CountsNone;
    int nothingTries[2] = {0, 0}; // "nothing there" in a row, for data and events
    int maxPlausibleCount = 1000000;
    QUrl replyUrl;               // of the reply being handled
    QElapsedTimer monotonic;
    // The sensor's indices move when it drops its oldest samples itself: each
    // slice must continue the last stored sample.
    quint64 sampleStepUs = 0;    // spacing of the samples, from the last reply of two or more
    bool resyncing = false;      // the next slice must overlap the last stored sample
    quint64 largestShift = 0;    // samples the indices moved by in one step, of late
    quint64 shiftThisDownload = 0;
    // Before an acknowledgement while the indices move: the newest sample
    // stored when it began, and the index after it now, once found.
    bool closing = false;
    bool refLocated = false;
    quint64 ackRefTime = 0;
    quint64 ackRefNext = 0;
    int repliesSinceData = 0;    // other replies since the last data reply
    bool resumingDownload = false; // a time-out cut the download: it ends at its counts
    bool countsDoubtful = false;   // the download's frame counts were not believed
    bool gapExpected = false;    // samples were skipped: the next slice does not continue the last stored one
    quint64 resyncSlack = 0;     // where in the next slice the last stored sample should be
    bool heldBack = false;       // the last acknowledgement left samples that were fetched
    int skippedSamples = 0;
    int skippedEvents = 0;
    QTimer waitTimer;
    std::function<void()> waitStep;
    QUrl framePollUrl; // built on first use, dropped with the address
};

#endif
