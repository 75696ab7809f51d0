#ifndef FAKESENSOR_H
#define FAKESENSOR_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// A stand-in for a networked sensor: an HTTP server and a UDP discovery
// responder on one address (127.0.0.1 by default).
//
// Samples are generated at 10 Hz (setSamplePeriodMs) from the sensor's own
// clock. Sample k of the current run (counted from the sensor's start) has
// "Time_ms" = k * period and
// values that are a pure function of k and of the recipe in force, so a test can
// rebuild exactly what the sensor served (sample()). Every sample carries a
// unique id in "nPulses" (globalId), unique across restarts. Events are made at
// fixed sample positions and by the trigger service; each event is tied to the
// sample during which it happened.
//
// "clear_index=N" drops the first N+1 waiting samples and every waiting event
// tied to them; acknowledgedSamples()/acknowledgedEvents() list what was dropped
// that way, in order, and ackLog() when. An event index past the waiting events
// gets an empty body, as a sensor answers it.
//
// Faults can be injected for single requests or periodically.
class FakeSensor : public QObject
{
    Q_OBJECT
public:
    enum Fault {
        NoFault,
        Slow,             // the reply comes after slowDelayMs (longer than the client waits)
        NeverAnswer,      // the request is read and never answered
        Truncated,        // the reply body is cut in half (Content-Length matches the cut body)
        Malformed,        // frame/status/config/recipe: broken JSON; data: columns of unequal length
        HttpError404,     // "404 Not Found"
        HttpError500,     // "500 Internal Server Error"
        Reset,            // part of a reply, then the connection is reset
        NotFoundPage,     // status 200 with the sensor's not-found page as body
        UnknownEventType, // events: a type name that is not in the dictionary
        MissingEventType, // events: the text form without its "type" line
        Close,            // the request is read, then the connection is closed without a reply
        ServeThenClose    // the request takes effect (a clear_index is applied), then the
                          // connection is closed without a reply
    };
    Q_ENUM(Fault)

    // One generated sample, in the order of the data service's columns.
    struct Sample
    {
        qint64 index = 0;      // k, within the current run of the sensor
        qint64 globalId = 0;   // unique over restarts; served as "nPulses"
        qint64 timeMs = 0;     // "Time_ms"
        double voltage = 0;
        double currentIr = 0;
        double currentIi = 0;
        double pulsePeriod = 0;
        int slot1OnTime = 0;
        double slot1[6] = {0, 0, 0, 0, 0, 0}; // V avg, V max, V min, I avg, I max, I min
        int slot2OnTime = 0;
        double slot2[6] = {0, 0, 0, 0, 0, 0};
        int counters[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // E11..E33, EPE
        bool rfOn = false;
        int step = -1;         // recipe step, -1 when RF is off
    };

    struct Event
    {
        qint64 sampleIndex = 0;  // the sample during which it happened
        qint64 globalId = 0;     // unique over restarts
        int run = 0;             // the sensor's run it happened in (restarts before it)
        qint64 timeUs = 0;       // sensor clock
        QString typeName;
        float voltageScale = 0.01f;
        float currentScale = 0.001f;
        quint16 spacingUs = 2;
        QVector<qint16> rawV, rawIr, rawIi;
    };

    struct Request
    {
        QByteArray method;
        QString path;       // without the leading "/"
        QString query;      // without the "?"
        bool hadQuestionMark = false;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        Fault fault = NoFault;
        qint64 steadyNs = 0; // when it was served
    };

    struct RecipeStep
    {
        QString name;
        int durationS = 0;
        int frequencyHz = 0;
    };

    // One "clear_index" taken: when (steady clock, shared by the processes of
    // the machine), and how many samples and events were acknowledged by then.
    struct Ack
    {
        qint64 steadyNs = 0;
        int samples = 0;
        int events = 0;
    };

    explicit FakeSensor(QObject *parent = nullptr);
    ~FakeSensor() override;

    // HTTP on address:port (0: any free port). True when listening.
    bool start(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const;
    QString host() const;
    // UDP discovery responder on address:port (1799 is the sensors' port).
    bool startDiscovery(quint16 port = 1799, const QHostAddress &address = QHostAddress::LocalHost);
    quint16 discoveryPort() const;

    // Identity.
    void setSerial(const QString &serial) { m_serial = serial; }
    QString serial() const { return m_serial; }
    void setFrequencyRange(int minHz, int maxHz) { m_minFrequency = minHz; m_maxFrequency = maxHz; }

    // Clock. A backlog makes the sensor look as if it had been running for
    // backlog sample periods with nothing taken yet. Live generation adds one
    // sample per period of real time; a frozen sensor only grows by addSamples,
    // which moves the sensor's start back where the new samples would lie
    // ahead of its uptime.
    // Set the period before anything is generated.
    void setSamplePeriodMs(int ms);
    int samplePeriodMs() const { return m_periodMs; }
    void setBacklog(qint64 samples);
    void setLive(bool live);
    bool isLive() const { return m_live; }
    void addSamples(qint64 count);
    // Adds a sample position at which an event happens every `every` samples
    // (phase: the first one); 0 switches the regular events off.
    void setEventPattern(int every, int phase = 0);
    // An extra event during sample sampleIndex (not yet generated ones
    // included), at timeUs on the sensor's clock (-1: the usual time). It takes
    // its place among the events by sample.
    void addEvent(qint64 sampleIndex, const QString &typeName, qint64 timeUs = -1);
    // At every switch-on (a sample with RF on after one with RF off, or the
    // sensor's first sample with RF on) one event of each type, all starting
    // at that sample's time and with one sample spacing; their traces differ.
    // Empty: none (the default).
    void setSwitchOnEvents(const QStringList &types) { m_switchOnTypes = types; }
    // Off time between two runs of the recipe, in samples.
    void setOffSamples(int samples);
    // The sensor restarts: counters to zero, a new uptime, waiting data gone.
    // With a backlog, it restarted that many samples ago.
    void restart(qint64 backlog = 0);

    // Services.
    void setPulseDataAvailable(bool available) { m_pulseDataAvailable = available; }
    void setOldColumnNames(bool old) { m_oldColumnNames = old; }
    void setOptionalColumns(bool present) { m_optionalColumns = present; }
    void setTextEvents(bool text, bool quotedType = false) { m_textEvents = text; m_quotedType = quotedType; }
    void setUptimeOverride(const QByteArray &rawUptimeJson) { m_uptimeOverride = rawUptimeJson; }
    void setConfigThresholdRaw(double sensorUnits);
    void setConfigValue(const QString &key, const QJsonValue &value) { m_config.insert(key, value); }
    // The recipe the sensor runs from the next sample on, as an upload sets it.
    void setRecipe(const QString &name, const QVector<RecipeStep> &steps);
    // The frame reports this many more points and events than wait.
    void setFrameCountsExtra(int points, int events) { m_extraPoints = points; m_extraEvents = events; }
    // The next `frames` frame replies report `points` waiting points, whatever waits.
    void injectFramePoints(qint64 points, int frames = 1) { m_framePoints = points; m_framePointsLeft = frames; }
    // The sensor holds at most this many waiting samples (0: no bound): when
    // more are made, the oldest are dropped, and with them nothing is
    // acknowledged. Events are kept.
    void setCapacity(qint64 samples);
    qint64 overflowedSamples() const { return m_overflowed; }

    // Faults. injectFault applies to the next `count` requests whose path, or
    // path "?" query, contains pathFilter (empty: any request).
    void injectFault(Fault fault, const QString &pathFilter = QString(), int count = 1);
    // The same for every matching request of the next ms milliseconds.
    void injectFaultFor(Fault fault, const QString &pathFilter, int ms);
    // Every n-th request (counting all requests) gets the next fault of the
    // cycle; n = 0 switches this off.
    void setPeriodicFaults(int every, const QList<Fault> &cycle);
    void setSlowDelayMs(int ms) { m_slowDelayMs = ms; }
    // Every reply leaves this long after its request (default 0).
    void setLatencyMs(int ms) { m_latencyMs = ms; }
    // Nothing listens for ms milliseconds: connections are closed, new ones refused.
    void refuseFor(int ms);
    // A data reply that holds sample k of the run (counted from the sensor's
    // start) cannot be read; events tied to sample k are served truncated.
    void breakSample(qint64 k) { m_brokenSamples.insert(k); }
    void breakEventsOfSample(qint64 k) { m_brokenEventSamples.insert(k); }
    void mendAll() { m_brokenSamples.clear(); m_brokenEventSamples.clear(); }
    void clearFaults();

    // What the sensor holds and served.
    qint64 generatedSamples();           // of the current run, including dropped ones
    qint64 waitingSamples();             // number_of_points
    int waitingEvents();                 // number_of_events
    Sample sample(qint64 index) const;   // sample k of the current run
    static Sample sampleFor(qint64 index, qint64 globalOffset, const QVector<RecipeStep> &recipe,
                            int offSamples, int samplesPerSecond = 10);
    const QVector<Sample> &acknowledgedSamples() const { return m_ackedSamples; }
    const QVector<Event> &acknowledgedEvents() const { return m_ackedEvents; }
    const QVector<Ack> &ackLog() const { return m_ackLog; }
    static qint64 steadyNs();
    QVector<Event> allEvents() const;    // every event of the current run, dropped or not
    int restarts() const { return m_restarts; }
    qint64 uptimeSeconds() const;
    qint64 bootWallMs() const { return m_bootWallMs; }

    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int maxConcurrentRequests() const { return m_maxOpen; }
    // Client connections not closed yet.
    int openConnections() const { return m_connections.size(); }
    int clearIndexRequests() const { return m_clearRequests; }
    // Every "clear_index" the sensor applied, answered or not.
    int clearsApplied() const { return m_clearsApplied; }
    QVector<RecipeStep> recipe() const { return m_recipe; }
    QString recipeName() const { return m_recipeName; }
    QJsonObject configuration() const { return m_config; }
    QByteArray lastTriggerBody() const { return m_lastTrigger; }
    int datagramsAnswered() const { return m_datagramsAnswered; }

    static QByteArray notFoundPage();
    static QByteArray eventBinary(const Event &event);
    static QByteArray eventText(const Event &event, bool quotedType);

signals:
    void requestServed(const QString &path);

private slots:
    void onNewConnection();
    void onReadyRead();
    void onDatagram();

private:
    struct Segment
    {
        qint64 fromIndex = 0;
        QVector<RecipeStep> recipe;
        int offSamples = 50;
    };
    struct Connection
    {
        QByteArray buffer;
        int open = 0;
    };

    void update();
    void generateEvents(qint64 fromIndex, qint64 toIndex);
    void addEventAt(qint64 sampleIndex, const QString &typeName, qint64 timeUs = -1, int spacingUs = -1);
    void addSwitchOnEvents(qint64 fromIndex, qint64 toIndex);
    const Segment &segmentFor(qint64 index) const;
    void handle(QTcpSocket *socket, Request request);
    void respond(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &contentType,
                 Fault fault);
    Fault takeFault(const QString &target);
    QByteArray infoBody() const;
    QByteArray statusBody() const;
    QByteArray frameBody();
    QByteArray dataBody(qint64 index, qint64 limit, bool shortColumns);
    void buildRecipeJson();
    QByteArray configBody() const;
    QByteArray recipeBody() const;
    void acknowledge(qint64 clearIndex);
    void dropOverflow();

    QTcpServer *m_server = nullptr;
    QUdpSocket *m_udp = nullptr;
    QHash<QTcpSocket *, Connection> m_connections;
    QString m_serial = QStringLiteral("KX507-0001-T-001");
    int m_minFrequency = 13000000;
    int m_maxFrequency = 14000000;

    // Clock and data.
    int m_periodMs = 100;          // sample period
    qint64 m_bootWallMs = 0;       // wall-clock time of the sensor's start
    qint64 m_generated = 0;        // samples generated in this run
    qint64 m_liveFromMs = 0;       // wall-clock time at which live generation resumed
    qint64 m_liveFromCount = 0;    // m_generated at that time
    bool m_live = true;
    qint64 m_base = 0;             // first waiting sample
    qint64 m_globalOffset = 0;     // globalId of sample 0 of this run
    qint64 m_eventGlobal = 0;
    int m_eventEvery = 37;
    int m_eventPhase = 20;
    QStringList m_switchOnTypes;
    QVector<Segment> m_segments;
    QVector<Event> m_events;       // of this run, ordered by sample
    int m_eventBase = 0;           // first waiting event
    int m_restarts = 0;
    QVector<Sample> m_ackedSamples;
    QVector<Event> m_ackedEvents;
    QVector<Ack> m_ackLog;
    int m_extraPoints = 0;
    int m_extraEvents = 0;
    qint64 m_framePoints = 0;
    int m_framePointsLeft = 0;
    qint64 m_capacity = 0;
    qint64 m_overflowed = 0;

    // Services.
    bool m_pulseDataAvailable = true;
    bool m_oldColumnNames = false;
    bool m_optionalColumns = true;
    bool m_textEvents = false;
    bool m_quotedType = false;
    QByteArray m_uptimeOverride;
    QJsonObject m_config;
    QVector<RecipeStep> m_recipe;
    QString m_recipeName;
    QByteArray m_recipeJson;
    QByteArray m_lastTrigger;

    // Faults.
    struct Pending
    {
        Fault fault;
        QString filter;
        int count;
        qint64 untilMs; // 0: for count requests
    };
    QList<Pending> m_pendingFaults;
    int m_faultEvery = 0;
    QList<Fault> m_faultCycle;
    int m_faultCycleIndex = 0;
    int m_requestCount = 0;
    int m_slowDelayMs = 1500;
    int m_latencyMs = 0;
    QSet<qint64> m_brokenSamples;
    QSet<qint64> m_brokenEventSamples;

    QList<Request> m_requests;
    int m_open = 0;
    int m_maxOpen = 0;
    int m_clearRequests = 0;
    int m_clearsApplied = 0;
    int m_datagramsAnswered = 0;
};

#endif
