#ifndef ARCSENSOR_H
#define ARCSENSOR_H

#include "Recipe.h"
#include "SensorWorker.h"
#include "Webservice.h"
#include "downloadCore.h"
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
    bool isConnected() const { return core.state() == StateConnected || core.state() == StateDownloading; }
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
    int getState() const { return core.state(); }
    quint64 getDownloadIndex() const { return core.dataIndex(); }
    int getEventsFetched() const { return core.eventIndex(); }
    // The time base of the sensor's run (0: not known yet).
    quint64 getBootTimeUs() const { return core.baseUs(); }
    QString getDataServicePath() const { return dataServicePath; }
    sensorConfiguration getConfiguration() const { return configuration; }
    Recipe getRecipe() const { return recipe; }
    const InfoWebservice &getInfo() const { return info; }
    const FrameWebservice &getFrame() const { return frame; }
    const StatusWebservice &getStatus() const { return status; }
    abstractCorvaneData *getDataStore() const { return dataStore; }
    // Samples and events that stayed unreadable for long while later ones
    // read, and were skipped (logged with the sensor and the index).
    int getSkippedSamples() const { return core.skippedSamples(); }
    int getSkippedEvents() const { return core.skippedEvents(); }
    // The download protocol this client drives.
    const downloadCore &getCore() const { return core; }

    // Keeps the start of the sensor's run in the settings, so that a later run
    // of the program gives the samples of the same run the same time base and
    // does not store again what the store already holds. Off by default; the
    // sensor registry switches it on.
    void setRememberStart(bool on) { rememberStart = on; }

    // Test seams; the defaults are 10000, 500 (the poll without a store waits
    // three periods), 1000 and 10 ms.
    void setReconnectDelayMs(int ms);
    void setPollPeriodMs(int ms);
    void setReplyTimeoutMs(int ms) { worker->setReplyTimeoutMs(ms); }
    void setDispatchIntervalMs(int ms) { worker->setDispatchIntervalMs(ms); }
    // Shifts the client's view of the current time (default 0).
    void setClockOffsetMs(qint64 ms) { clockOffsetUs = ms * 1000; }
    // An item whose reply arrives whole but cannot be read is asked for
    // again after waitMs (-1: the reconnect delay), and skipped only after at
    // least `tries` such replies over at least minMs, once a later item reads
    // (defaults 10, -1 and 300000).
    void setUnreadableAllowance(int tries, int waitMs, qint64 minMs);
    // Waiting points or events above this count cannot be held by a sensor
    // (default 1000000); such a count is not believed.
    void setMaxPlausibleCount(int count);

signals:
    void stateChange(int state);
    void statusUpdate(QString status_message);
    // A request for the sensor's info, status or data failed with this network
    // error; the client tries again after a wait.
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
    // The core's request the reply answers (false: another's, or a stale one).
    bool answersCore(const QUrl &url) const;
    void toCore(const coreReply &reply);
    // Carries out what the core asked for.
    void drain();
    bool refuseSerial();
    void saveStart(const QString &text);
    QString rememberedStartKey() const;
    void queueGet(eMessage kind, const QString &query = QString());
    // Runs step after ms milliseconds; nothing is sent for this sensor meanwhile.
    void waitThen(int ms, std::function<void()> step);
    void cancelWait();
    qint64 nowMs() const { return monotonic.elapsed(); }
    quint64 wallUs() const;

    // The data store as the core sees it.
    class storeView : public coreStore
    {
    public:
        abstractCorvaneData *data = nullptr;
        bool addSamples(const QVector<DataTransaction> &samples) override;
        EventResult addEvent(const sensorEvent &event) override;
        quint64 newestTime() override;
        quint64 newestSampleTime() override;
        void samplesIn(quint64 from, quint64 to, QVector<DataTransaction> &out) override;
        int eventsIn(quint64 from, quint64 to) override;
    };

    downloadCore core;
    downloadCore::Settings settings;
    storeView view;
    SensorWorker *worker = nullptr;
    abstractCorvaneData *dataStore = nullptr;
    sensorConfiguration configuration;
    Recipe recipe;
    int port = 0;
    QString host;
    QString dataServicePath;
    EventWebservice event;
    StatusWebservice status;
    InfoWebservice info;
    FrameWebservice frame;
    qint64 clockOffsetUs = 0;
    bool rememberStart = false;
    QUrl coreUrl;         // the URL of the core's request out
    QElapsedTimer monotonic;
    QTimer waitTimer;
    std::function<void()> waitStep;
    QUrl framePollUrl; // built on first use, dropped with the address
};

#endif
