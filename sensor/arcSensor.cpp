#include "arcSensor.h"

#include "abstractCorvaneData.h"
#include "arcEvent.h"
#include "eventType.h"
#include "pathcheck.h"
#include "rfOnTracker.h"
#include "userprompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>

#include <cmath>
#include <limits>

namespace {

const QByteArray eventTriggerBody = QByteArrayLiteral("{\r\n\"trigger\":\"SNAP\"\r\n}");

// A boot time derived again within this distance of the last one belongs to
// the same run of the sensor (the uptime has a resolution of one second).
const quint64 sameBootToleranceUs = 1500000;
// The sensor's clock and the PC's drift apart: allow 200 ppm of the sensor's
// uptime since the start was derived, so that a long run is not taken for a
// restart.
const quint64 driftDivisor = 5000;

// Store refusals in a row after which the next try waits a poll pause.
const int refusalsBeforePause = 3;

// Settings group of the remembered starts of the sensors' runs.
const QString rememberedStartGroup = QStringLiteral("sensorStart");

// "?clear_index=" anywhere in the URL's text. An unencoded '?' stands only in the
// query and the fragment, so the whole text need not be built for every frame.
bool isClearFrameUrl(const QUrl &url)
{
    QString tail;
    if (url.hasQuery())
        tail = QLatin1Char('?') + url.query();
    if (url.hasFragment())
        tail += QLatin1Char('#') + url.fragment();
    return tail.contains(QLatin1String("?clear_index="));
}

} // namespace

arcSensor::arcSensor(const QString &hostText, int portNumber, QObject *parent)
    : QObject(parent), port(portNumber), host(hostText), dataServicePath(pulseDataServicePath)
{
    worker = new SensorWorker(this);
    connect(worker, SIGNAL(processReply(QByteArray, QUrl)), this, SLOT(processReply(QByteArray, QUrl)));
    connect(worker, SIGNAL(replyTimedOut()), this, SLOT(replyTimedOut()));
    connect(worker, SIGNAL(processReplyError(QByteArray, QUrl)), this,
            SLOT(processReplyError(QByteArray, QUrl)));
    configuration.setDefaults();
    waitTimer.setSingleShot(true);
    connect(&waitTimer, &QTimer::timeout, this, [this]() {
        std::function<void()> step;
        step.swap(waitStep);
        QPointer<arcSensor> alive(this);
        if (step)
            step();
        // The step may have ended this client, or started the next wait.
        if (alive && !waitTimer.isActive())
            worker->setHeld(false);
    });
}

arcSensor::~arcSensor()
{
    waitTimer.stop();
    // The worker is a child: QObject deletes it, and it stops its thread first.
}

// ---------------------------------------------------------------- connection

void arcSensor::connectToSensor()
{
    cancelWait();
    state = StateDisconnected;
    queueGet(MsgInfo);
    worker->start(QThread::InheritPriority);
}

void arcSensor::closeConnection()
{
    cancelWait();
    dataStore = nullptr;
    state = StateDisconnected;
    status.bootTimeUs = 0;
    worker->stopWorker();
}

bool arcSensor::setDataStore(abstractCorvaneData *store)
{
    if (dataStore)
        return false;
    dataStore = store;
    lastStoredSampleTime = 0;
    lastStoredEventTime = 0;
    storeTimesTaken = false;
    if (status.bootTimeUs != 0)
        takeStoreTimes();
    queueGet(MsgConfig);
    queueGet(MsgRecipe);
    return true;
}

void arcSensor::setHost(const QString &hostText)
{
    host = hostText;
    framePollUrl.clear();
}

bool arcSensor::getRfOnState() const
{
    return dataStore && dataStore->getRfOnTracker() && dataStore->getRfOnTracker()->isRfOn();
}

// ---------------------------------------------------------------- URLs

QUrl arcSensor::buildRequestUrl(eMessage kind, const QString &query) const
{
    QString path;
    switch (kind) {
    case MsgInfo: path = info.servicePath(); break;
    case MsgFrame: path = frame.servicePath(); break;
    case MsgStatus: path = status.servicePath(); break;
    case MsgData: path = dataServicePath; break;
    case MsgEvents: path = event.servicePath(); break;
    case MsgConfig:
        path = configServicePath;
        qDebug() << "arcSensor: requesting Config from sensor";
        break;
    case MsgRecipe:
        path = recipeServicePath;
        qDebug() << "arcSensor: requesting Recipe from sensor";
        break;
    case MsgEventTrigger: path = eventTriggerServicePath; break;
    default: break;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + path);
    // An empty query still ends the URL in "?".
    url.setQuery(query.isNull() ? QStringLiteral("") : query);
    return url;
}

QUrl arcSensor::buildPostUrl(eMessage kind) const
{
    QString path;
    switch (kind) {
    case MsgConfig:
        path = configServicePath;
        qDebug() << "arcSensor: Sending Config to sensor";
        break;
    case MsgRecipe:
        path = recipeServicePath;
        qDebug() << "arcSensor: Sending Recipe to sensor";
        break;
    case MsgEventTrigger:
        path = eventTriggerServicePath;
        qDebug() << "arcSensor: Sending Event Trigger to sensor";
        break;
    default: return buildRequestUrl(kind, QStringLiteral(""));
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + path);
    url.setQuery(QStringLiteral(""));
    return url;
}

eMessage arcSensor::messageTypeOfUrl(const QUrl &url) const
{
    // Every service name, and the two error markers, stand in the path: the whole
    // URL text need not be built for every reply.
    const QString text = url.path();
    const struct
    {
        QString path;
        eMessage kind;
    } order[] = {{frameServicePath, MsgFrame},
                 {statusServicePath, MsgStatus},
                 {dataServicePath, MsgData},
                 {eventsServicePath, MsgEvents},
                 {configServicePath, MsgConfig},
                 {recipeServicePath, MsgRecipe},
                 {infoServicePath, MsgInfo},
                 {eventTriggerServicePath, MsgEventTrigger},
                 {connectionErrorUrlText, MsgConnectionError},
                 {timeoutErrorUrlText, MsgTimeoutError}};
    for (const auto &o : order) {
        if (text.contains(o.path, Qt::CaseInsensitive))
            return o.kind;
    }
    return MsgNone;
}

void arcSensor::queueGet(eMessage kind, const QString &query)
{
    // The plain frame poll leaves up to a hundred times a second: its URL is
    // built once for the sensor's address.
    if (kind == MsgFrame && query.isEmpty()) {
        if (framePollUrl.isEmpty())
            framePollUrl = buildRequestUrl(MsgFrame, query);
        worker->queueGetRequest(framePollUrl);
        return;
    }
    worker->queueGetRequest(buildRequestUrl(kind, query));
}

// ---------------------------------------------------------------- waits

void arcSensor::waitThen(int ms, std::function<void()> step)
{
    worker->setHeld(true);
    waitStep = std::move(step);
    waitTimer.start(qMax(0, ms));
}

void arcSensor::cancelWait()
{
    waitTimer.stop();
    waitStep = nullptr;
    worker->setHeld(false);
}

// ---------------------------------------------------------------- replies

void arcSensor::processReply(QByteArray data, QUrl url)
{
    const eMessage kind = messageTypeOfUrl(url);

    // The sensor has taken the samples up to the clear index, whatever state
    // the reply finds the client in.
    if (kind == MsgFrame && state != StateConnected && isClearFrameUrl(url))
        acknowledged("clear index taken");

    const int nul = data.indexOf('\0');
    if ((nul < 0 ? data : data.left(nul)) == notFoundPage) {
        qDebug().noquote() << QStringLiteral("arcSensor::processDownloadState: sensor page for eMessage=%1 does not exist")
                        .arg(int(kind));
        if (kind == MsgData || (kind == MsgEvents && state == StateDownloading)) {
            // A sensor without this data service, or without this event: as
            // after an error of it.
            processReplyError(data, url);
            return;
        }
        // Otherwise go on after a poll pause, so that the sensor is not lost.
        waitThen(3 * pollPeriodMs, [this]() { continueAfterUnreadReply(); });
        return;
    }

    if (kind == MsgNone || kind == MsgTimeoutError || kind == MsgConnectionError) {
        retryConnection();
        return;
    }

    switch (state) {
    case StateDisconnected: processDisconnectedState(kind, data); break;
    case StateConnected: processConnectedState(kind, data, url); break;
    default: processDownloadState(kind, data); break;
    }
}

void arcSensor::processDisconnectedState(eMessage kind, const QByteArray &body)
{
    if (kind != MsgInfo) {
        queueGet(MsgInfo);
        return;
    }
    info.parse(body);
    if (!pathcheck::isSafeComponent(info.serialNumber)) {
        // The serial names the sensor's folder: a sensor that reports one that
        // cannot be a folder name is not connected.
        const QString serial = info.serialNumber;
        const QString address = host;
        qWarning() << "arcSensor: refused the sensor at" << address << "because its serial number"
                   << serial << "cannot be used as a folder name";
        closeConnection();
        const QString text = QStringLiteral("The sensor at %1 reported the serial number \"%2\", which cannot be "
                                            "used as a folder name. The connection to it was closed.")
                                 .arg(address, serial);
        QTimer::singleShot(0, qApp, [text]() {
            userPrompt::instance()->warn(QStringLiteral("Invalid Sensor Serial Number"), text);
        });
        emit connectionRefused(text);
        return;
    }
    state = StateConnected;
    queueGet(MsgStatus);
    if (dataStore) {
        queueGet(MsgConfig);
        queueGet(MsgRecipe);
    }
    QPointer<arcSensor> alive(this);
    emit stateChange(StateConnected);
    if (!alive)
        return;
    if (!body.isEmpty()) {
        emit statusUpdate(QStringLiteral("Connected"));
        if (!alive)
            return;
    }
    qDebug() << "arcSensor::processDisconnectedState: Got Info, State changed to Connected.";
    queueGet(MsgFrame);
}

void arcSensor::processConnectedState(eMessage kind, const QByteArray &body, const QUrl &url)
{
    QPointer<arcSensor> alive(this);
    switch (kind) {
    case MsgFrame:
        if (isClearFrameUrl(url))
            acknowledged(nullptr);
        readFrame(body);
        emit statusUpdate(QStringLiteral("New Frame"));
        break;
    case MsgStatus:
        readStatus(body);
        emit statusUpdate(QStringLiteral("New Status"));
        break;
    case MsgConfig: processConfigReply(body); break;
    case MsgRecipe: processRecipeReply(body); break;
    case MsgEventTrigger:
        qDebug().noquote() << "arcSensor: Event trigger response received: " + QString::fromLatin1(body);
        break;
    case MsgInfo:
        // The answer to a retry: polling goes on, and the state is told again.
        emit stateChange(state);
        break;
    default: break;
    }
    if (!alive)
        return;
    if (worker->pendingRequests() > 0)
        return;
    nextPollStep();
}

void arcSensor::processDownloadState(eMessage kind, const QByteArray &body)
{
    QPointer<arcSensor> alive(this);
    switch (kind) {
    case MsgStatus: readStatus(body); break;
    case MsgData: storeData(body); break;
    case MsgEvents: processEventReply(body); break;
    case MsgConfig: processConfigReply(body); break;
    case MsgRecipe: processRecipeReply(body); break;
    case MsgInfo: emit stateChange(state); break;
    default: break;
    }
    if (!alive || worker->isHeld())
        return;
    // A restart found in a status reply ends the download.
    continueAfterUnreadReply();
}

void arcSensor::continueAfterUnreadReply()
{
    if (state == StateDisconnected) {
        queueGet(MsgInfo);
        return;
    }
    if (worker->pendingRequests() > 0)
        return;
    if (state == StateConnected)
        nextPollStep();
    else
        nextDownloadStep();
}

void arcSensor::readFrame(const QByteArray &body)
{
    frame.parse(body);
    // Fewer waiting than already fetched: the sensor's counters went back
    // (a restart); the indices no longer point at the same data.
    if (downloadIndex > quint64(quint32(frame.numberOfPoints)) || eventsFetched > frame.numberOfEvents)
        resetDownloadIndices("sensor counters went back");
}

void arcSensor::readStatus(const QByteArray &body)
{
    const bool derive = status.bootTimeUs == 0;
    const quint64 now = quint64(QDateTime::currentMSecsSinceEpoch() * 1000 + clockOffsetUs);
    if (!status.parse(body, now) || !derive || status.bootTimeUs == 0)
        return;
    const quint64 derived = status.bootTimeUs;
    const bool remembered = lastBootTimeUs == 0 && loadRememberedStart();
    if (lastBootTimeUs != 0) {
        // A restart puts the start later, by more than the clocks drift apart,
        // or shows a shorter uptime than before. A start remembered from an
        // earlier run of the program must not lie much earlier either (the
        // clock of the PC may have been set back since). The clocks drift
        // apart only while the sensor runs: the allowance grows with the
        // uptime it counted since the start was derived, never with the time
        // the program was off.
        const quint64 counted = status.uptime > lastBootUptime ? status.uptime - lastBootUptime : 0;
        const quint64 tolerance = qMax(sameBootToleranceUs, counted * 1000000 / driftDivisor);
        const bool later = derived > lastBootTimeUs && derived - lastBootTimeUs > tolerance;
        const bool earlier = remembered && lastBootTimeUs > derived && lastBootTimeUs - derived > tolerance;
        if (!later && !earlier && status.uptime >= lastUptime) {
            // Same run of the sensor: keep the time base its samples already have.
            status.bootTimeUs = lastBaseUs;
            lastUptime = status.uptime;
            baseContinues = true;
            takeStoreTimes();
            return;
        }
        // A new run. Its start is known to a second only, and the run before
        // may have been placed late or have drifted, so its first samples
        // could fall among the last ones of the run before: they are placed
        // after everything stored. Farther back than that the PC's clock has
        // been set back: the start stays as derived.
        const quint64 newest = newestStoredTime();
        const quint64 overlapAllowed = sameBootToleranceUs + (lastBaseUs - lastBootTimeUs)
                                       + (newest > lastBaseUs ? (newest - lastBaseUs) / driftDivisor : 0);
        if (newest >= derived && newest - derived < overlapAllowed) {
            status.bootTimeUs = newest + 1;
            qDebug() << "arcSensor: the sensor's new start placed" << status.bootTimeUs - derived
                     << "us later than derived, after the last time stored";
        } else if (newest >= derived) {
            qWarning() << "arcSensor: the sensor's new start lies" << (newest - derived) / 1000
                       << "ms before the last time stored; the clock of the PC may have been set back";
        }
        if (!remembered) {
            qDebug() << "arcSensor: the sensor has restarted";
            resetDownloadIndices("sensor restarted");
            lastStoredSampleTime = 0;
            lastStoredEventTime = 0;
            // What the last frame said waited is gone: ask for a new frame.
            frame.numberOfPoints = 0;
            frame.numberOfEvents = 0;
            // It may run another recipe and configuration now.
            if (dataStore) {
                queueGet(MsgConfig);
                queueGet(MsgRecipe);
            }
            if (state == StateDownloading) {
                state = StateConnected;
                emit stateChange(StateConnected);
            }
        }
    }
    lastBootTimeUs = derived;
    lastBaseUs = status.bootTimeUs;
    lastBootDerivedAtUs = now;
    lastBootUptime = status.uptime;
    lastUptime = status.uptime;
    baseContinues = false;
    saveRememberedStart();
}

QString arcSensor::rememberedStartKey() const
{
    return QStringLiteral("%1 %2:%3").arg(info.serialNumber, host).arg(port);
}

bool arcSensor::loadRememberedStart()
{
    if (!rememberStart || info.serialNumber.isEmpty())
        return false;
    QSettings settings;
    settings.beginGroup(rememberedStartGroup);
    // "time base;uptime;derived at" and, when the time base lies after the
    // derived start, ";microseconds after".
    const QStringList f = settings.value(rememberedStartKey()).toString().split(QLatin1Char(';'));
    if (f.size() != 3 && f.size() != 4)
        return false;
    bool ok[4] = {false, false, false, true};
    const quint64 base = f[0].toULongLong(&ok[0]);
    const quint64 uptime = f[1].toULongLong(&ok[1]);
    const quint64 derivedAt = f[2].toULongLong(&ok[2]);
    const quint64 after = f.size() == 4 ? f[3].toULongLong(&ok[3]) : 0;
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || base == 0 || after >= base)
        return false;
    lastBaseUs = base;
    lastBootTimeUs = base - after;
    lastUptime = uptime;
    lastBootUptime = uptime;
    lastBootDerivedAtUs = derivedAt;
    return true;
}

void arcSensor::saveRememberedStart()
{
    if (!rememberStart || info.serialNumber.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(rememberedStartGroup);
    QString value = QStringLiteral("%1;%2;%3").arg(lastBaseUs).arg(lastBootUptime).arg(lastBootDerivedAtUs);
    if (lastBaseUs != lastBootTimeUs)
        value += QStringLiteral(";%1").arg(lastBaseUs - lastBootTimeUs);
    settings.setValue(rememberedStartKey(), value);
    // Written before anything is stored in this time base.
    settings.sync();
}

void arcSensor::takeStoreTimes()
{
    if (!dataStore || storeTimesTaken || !baseContinues)
        return;
    storeTimesTaken = true;
    // The store may hold samples of this run from before (an earlier run of
    // the program, or before the store was attached again): those are not
    // stored twice when the sensor, never told they were taken, gives them again.
    QVector<DataTransaction> newest;
    dataStore->getDataInInterval(dataStore->getEndTime(), std::numeric_limits<quint64>::max(), newest);
    if (!newest.isEmpty())
        lastStoredSampleTime = qMax(lastStoredSampleTime, newest.last().time);
}

quint64 arcSensor::newestStoredTime()
{
    quint64 newest = qMax(lastStoredSampleTime, lastStoredEventTime);
    if (!dataStore)
        return newest;
    QVector<DataTransaction> last;
    dataStore->getDataInInterval(dataStore->getEndTime(), std::numeric_limits<quint64>::max(), last);
    if (!last.isEmpty())
        newest = qMax(newest, last.last().time);
    QVector<arcEvent *> events;
    dataStore->getEventPointersInInterval(newest, std::numeric_limits<quint64>::max(), events);
    for (const arcEvent *e : qAsConst(events))
        newest = qMax(newest, e->getStart());
    return newest;
}

bool arcSensor::timeWentBack(bool &verified)
{
    if (verified)
        return false;
    // Older than what this run already gave: either the same data again (an
    // acknowledgement that may not have arrived), or a restarted sensor. The
    // status tells which before anything is stored.
    qDebug() << "arcSensor: the sensor's time went back; checking its start";
    status.bootTimeUs = 0;
    verified = true;
    return true;
}

void arcSensor::acknowledged(const char *why)
{
    resetDownloadIndices(why);
    // The counts of the frame before describe what was taken: only the next
    // frame tells what waits now (and which events belong to it).
    frame.numberOfPoints = 0;
    frame.numberOfEvents = 0;
}

void arcSensor::resetDownloadIndices(const char *why)
{
    if (why && (downloadIndex || eventsFetched))
        qDebug() << "arcSensor: download indices reset:" << why;
    downloadIndex = 0;
    eventsFetched = 0;
}

// ---------------------------------------------------------------- polling and download

void arcSensor::nextPollStep()
{
    if (!dataStore) {
        waitThen(3 * pollPeriodMs, [this]() { queueGet(MsgFrame); });
        return;
    }
    if (quint32(frame.numberOfPoints) <= 6) {
        queueGet(MsgFrame);
        return;
    }
    if (status.bootTimeUs == 0) {
        // No time base: nothing is fetched before the status has given one.
        queueGet(MsgStatus);
        return;
    }
    state = StateDownloading;
    QPointer<arcSensor> alive(this);
    emit stateChange(StateDownloading);
    if (!alive)
        return;
    if (eventsFetched < frame.numberOfEvents)
        queueEventsRequest();
    else
        queueDataRequest();
}

void arcSensor::nextDownloadStep()
{
    if (status.bootTimeUs == 0) {
        queueGet(MsgStatus);
        return;
    }
    QPointer<arcSensor> alive(this);
    const bool eventsLeft = eventsFetched < frame.numberOfEvents;
    if (eventsLeft) {
        queueEventsRequest();
        if (!alive)
            return;
    }
    if (downloadIndex < quint64(quint32(frame.numberOfPoints))) {
        queueDataRequest();
        return;
    }
    if (eventsLeft)
        return;
    state = StateConnected;
    emit stateChange(StateConnected);
    if (!alive)
        return;
    if (frame.numberOfPoints > 0)
        queueGet(MsgFrame, QStringLiteral("clear_index=%1").arg(qint64(frame.numberOfPoints) - 1));
    else
        queueGet(MsgFrame); // nothing was fetched, nothing is acknowledged
}

void arcSensor::queueEventsRequest()
{
    queueGet(MsgEvents, QStringLiteral("index=%1&binary=1").arg(eventsFetched));
    emit downloadStatus(int(downloadIndex), frame.numberOfPoints, eventsFetched, frame.numberOfEvents);
}

void arcSensor::queueDataRequest()
{
    const quint64 points = quint32(frame.numberOfPoints);
    const quint64 limit = qMin(points - downloadIndex, maxPointsPerRequest);
    queueGet(MsgData, QStringLiteral("index=%1&limit=%2").arg(downloadIndex).arg(limit));
    QPointer<arcSensor> alive(this);
    emit stateChange(StateDownloading);
    if (!alive)
        return;
    emit downloadStatus(int(downloadIndex), frame.numberOfPoints, eventsFetched, frame.numberOfEvents);
}

QStringList arcSensor::splitValueList(const QString &valueText)
{
    return sensorData::splitValueList(valueText);
}

bool arcSensor::parseData(const QByteArray &body, QVector<DataTransaction> &records) const
{
    return sensorData::parseRecords(body, status.bootTimeUs, records);
}

void arcSensor::storeRefused()
{
    // The same slice or event is asked for again; after a few refusals in a
    // row, only after a pause.
    if (++storeRefusals >= refusalsBeforePause) {
        storeRefusals = 0;
        waitThen(3 * pollPeriodMs, [this]() { continueAfterUnreadReply(); });
    }
}

void arcSensor::storeData(const QByteArray &body)
{
    // Without a start read since the data looked old, the times of this reply
    // are unknown: it is neither stored nor counted, and the status comes first.
    if (status.bootTimeUs == 0)
        return;
    QVector<DataTransaction> records;
    if (!parseData(body, records)) {
        itemUnusable(MsgData, true, QStringLiteral("unreadable reply"));
        return;
    }
    if (records.isEmpty()) {
        nothingAt(MsgData);
        return;
    }
    // Samples of this run that the store already holds (asked for again after
    // an acknowledgement that may not have arrived) are not stored twice.
    QVector<DataTransaction> fresh;
    fresh.reserve(records.size());
    for (const DataTransaction &r : records) {
        if (r.time > lastStoredSampleTime || lastStoredSampleTime == 0)
            fresh.append(r);
    }
    if (fresh.size() < records.size() && timeWentBack(samplesVerified))
        return;
    if (!fresh.isEmpty()) {
        if (!dataStore || !dataStore->addData(fresh)) {
            // Not stored: the index stays, so nothing of it is acknowledged.
            qDebug() << "arcSensor: the data store did not take" << fresh.size() << "samples";
            storeRefused();
            return;
        }
        for (const DataTransaction &r : fresh)
            lastStoredSampleTime = qMax(lastStoredSampleTime, r.time);
        if (fresh.size() == records.size())
            samplesVerified = false;
    }
    storeRefusals = 0;
    itemTaken(MsgData);
    downloadIndex += quint64(records.size());
    if (records.first().time != 0)
        emit dataUpdated(records.first().time);
}

void arcSensor::processEventReply(const QByteArray &body)
{
    if (status.bootTimeUs == 0)
        return; // as for samples
    if (body.isEmpty()) {
        nothingAt(MsgEvents);
        return;
    }
    if (!event.parse(body, status.bootTimeUs)) {
        itemUnusable(MsgEvents, true, QStringLiteral("unreadable reply"));
        return;
    }
    if (!eventTypeNames::instance()->contains(event.typeName)) {
        qDebug().noquote() << QStringLiteral("Invalid event type received: %1").arg(event.typeName);
        ++eventsFetched;
        itemTaken(MsgEvents);
        return;
    }
    if (!dataStore)
        return;
    if (lastStoredEventTime != 0 && event.time <= lastStoredEventTime && timeWentBack(eventsVerified))
        return;
    if (!dataStore->addEvent(event.time, event.timeIncrement, event.voltage, event.currentIr,
                             event.currentIi, eventType(event.typeName))) {
        // Refused: either the store holds this very event already (fetched
        // again after an acknowledgement that may not have arrived; another
        // event with its start is stored just after it), or it could not
        // store it; only the first counts as taken.
        QVector<arcEvent *> same;
        dataStore->getEventPointersInInterval(event.time, event.time + 1, same);
        bool present = false;
        for (arcEvent *e : same)
            present = present || (e && e->getStart() == event.time);
        if (!present) {
            qDebug() << "arcSensor: the data store did not take the event at" << event.time;
            storeRefused();
            return;
        }
    }
    if (event.time > lastStoredEventTime) {
        lastStoredEventTime = event.time;
        eventsVerified = false;
    }
    storeRefusals = 0;
    itemTaken(MsgEvents);
    ++eventsFetched;
}

// ---------------------------------------------------------------- unusable items

void arcSensor::retryConnection()
{
    qDebug() << "arcSensor::processReply: timed out or got an error. Retrying connection";
    QPointer<arcSensor> alive(this);
    emit stateChange(StateDisconnected);
    if (!alive)
        return;
    waitThen(reconnectDelayMs, [this]() {
        queueGet(MsgInfo);
        if (state != StateDisconnected) {
            // The state is kept, so the info reply is not read: ask for the
            // status too, and derive the sensor's start again from it.
            status.bootTimeUs = 0;
            queueGet(MsgStatus);
        }
    });
}

arcSensor::eItemStep arcSensor::itemUnusable(eMessage kind, bool skippable, const QString &why)
{
    const quint64 index = kind == MsgEvents ? quint64(eventsFetched) : downloadIndex;
    const eItemStep step = itemFailed(kind, index, skippable, why);
    if (step == ItemReconnect)
        retryConnection();
    else if (step == ItemSkip)
        skipItem(kind);
    return step;
}

arcSensor::eItemStep arcSensor::itemFailed(eMessage kind, quint64 index, bool skippable, const QString &why)
{
    failedItem &f = kind == MsgEvents ? failedEvent : failedData;
    if (!f.active || f.index != index)
        f = failedItem{true, index, 0, false};
    if (++f.tries < itemTries)
        return ItemRetry;
    f.tries = 0;
    if (skippable && f.reconnected) {
        itemTaken(kind);
        return ItemSkip;
    }
    f.reconnected = true;
    qWarning().noquote() << QStringLiteral("arcSensor: sensor %1 at %2: %3 %4 unusable after %5 tries (%6); "
                                           "reconnecting")
                                .arg(info.serialNumber, host,
                                     kind == MsgEvents ? QStringLiteral("event") : QStringLiteral("samples at index"))
                                .arg(index)
                                .arg(itemTries)
                                .arg(why);
    return ItemReconnect;
}

void arcSensor::itemTaken(eMessage kind)
{
    (kind == MsgEvents ? failedEvent : failedData) = failedItem();
}

void arcSensor::skipItem(eMessage kind)
{
    QString item;
    if (kind == MsgEvents) {
        item = QStringLiteral("event %1").arg(eventsFetched);
        ++eventsFetched;
        ++skippedEvents;
    } else {
        const quint64 points = quint32(frame.numberOfPoints);
        const quint64 n = downloadIndex < points ? qMin(points - downloadIndex, maxPointsPerRequest) : 0;
        item = QStringLiteral("%1 samples at index %2").arg(n).arg(downloadIndex);
        downloadIndex += n;
        skippedSamples += int(n);
    }
    qWarning().noquote() << QStringLiteral("arcSensor: sensor %1 at %2: skipped %3, still unreadable after "
                                           "reconnecting (%4)")
                                .arg(info.serialNumber, host, item, skippedSoFar());
    emit itemsSkipped(skippedSamples, skippedEvents);
}

QString arcSensor::skippedSoFar() const
{
    return QStringLiteral("%1 samples and %2 events skipped so far").arg(skippedSamples).arg(skippedEvents);
}

void arcSensor::nothingAt(eMessage kind)
{
    const quint64 index = kind == MsgEvents ? quint64(eventsFetched) : downloadIndex;
    qDebug().noquote() << QStringLiteral("arcSensor: no %1 at index %2 where the sensor said some wait; reading "
                                         "its state again")
                              .arg(kind == MsgEvents ? QStringLiteral("event") : QStringLiteral("samples"))
                              .arg(index);
    // The sensor holds less than its frame said (a restart, or a wrong count):
    // this download takes what was fetched and acknowledges only that, once
    // the status has shown the same run; the next frame tells what waits.
    if (kind == MsgEvents)
        frame.numberOfEvents = eventsFetched;
    else
        frame.numberOfPoints = int(qMin<quint64>(downloadIndex, quint64(std::numeric_limits<int>::max())));
    status.bootTimeUs = 0;
    itemUnusable(kind, false, QStringLiteral("nothing there"));
}

// ---------------------------------------------------------------- failures

void arcSensor::replyTimedOut()
{
    // An acknowledgement whose answer never came may have been taken: fetch
    // again from the start (what the store holds already is not stored twice).
    if (isClearFrameUrl(worker->lastSentUrl()))
        acknowledged("clear index unconfirmed");
    QPointer<arcSensor> alive(this);
    emit stateChange(StateDisconnected);
    if (!alive)
        return;
    state = StateDisconnected;
    status.bootTimeUs = 0;
    emit statusUpdate(QStringLiteral("Reconnecting"));
    if (!alive)
        return;
    queueGet(MsgInfo);
}

void arcSensor::processReplyError(QByteArray reply_data, QUrl reply_url)
{
    const eMessage kind = messageTypeOfUrl(reply_url);
    switch (kind) {
    case MsgData:
        qDebug().noquote() << QStringLiteral("arcSensor::replyError: data recieve error. Webservice %1 did not reply, "
                                   "probably because an old corvane is being used. Switching to "
                                   "alternative data webservice: %2")
                        .arg(dataServicePath, dataBisServicePath);
        dataServicePath = dataBisServicePath;
        if (state == StateDownloading) {
            QPointer<arcSensor> alive(this);
            if (itemUnusable(MsgData, true, QStringLiteral("error reply")) == ItemReconnect || !alive)
                return;
        }
        break;
    case MsgConfig: qDebug() << "arcSensor::replyError: configuration receive error. "; break;
    case MsgRecipe: {
        qDebug() << "arcSensor::replyError: recipe receive error. Using Default.";
        recipe.setDefault(1);
        QPointer<arcSensor> alive(this);
        emit recipeUpdated();
        if (!alive)
            return;
        break;
    }
    case MsgEventTrigger: qDebug() << "arcSensor::replyError: event trigger receive error."; break;
    default: {
        if (kind == MsgFrame && isClearFrameUrl(reply_url))
            acknowledged("clear index unconfirmed");
        QPointer<arcSensor> alive(this);
        emit connectionError(worker->lastError());
        if (!alive)
            return;
        if (kind == MsgEvents && state == StateDownloading) {
            const eItemStep step = itemUnusable(MsgEvents, true, QStringLiteral("error reply"));
            if (!alive || step == ItemReconnect)
                return;
            if (step == ItemSkip) {
                continueAfterUnreadReply();
                return;
            }
        }
        processReply(reply_data, QUrl(connectionErrorUrlText));
        return;
    }
    }
    continueAfterUnreadReply();
}

// ---------------------------------------------------------------- commands

bool arcSensor::sendConfig(const sensorConfiguration &config)
{
    if (!(config.voltageFactor > 0) || !std::isfinite(config.voltageFactor)) {
        qWarning() << "arcSensor::sendConfig: voltage factor" << config.voltageFactor
                   << "cannot convert the threshold; nothing sent";
        return false;
    }
    const QUrl url = buildPostUrl(MsgConfig);
    configuration = config;
    sensorConfiguration copy = config;
    copy.signalBaseThreshold = config.signalBaseThreshold / config.voltageFactor;
    return worker->queuePostRequest(url, copy.toJson()) > 0;
}

bool arcSensor::sendRecipe(const Recipe &newRecipe)
{
    for (int i = 0; i < newRecipe.numberOfSteps(); ++i) {
        const int f = newRecipe.frequency(i);
        if (f < info.minFrequency || f > info.maxFrequency) {
            userPrompt::instance()->message(
                userPrompt::Warning, QStringLiteral("Incorrect Frequency"),
                QStringLiteral("One or more of the steps in the recipe has a frequency outside of the sensors "
                               "range. The sensors frequency range is between %1 Hz and %2 Hz")
                    .arg(info.minFrequency)
                    .arg(info.maxFrequency),
                userPrompt::Ok);
            return false;
        }
    }
    recipe = newRecipe;
    const QUrl url = buildPostUrl(MsgRecipe);
    return worker->queuePostRequest(url, recipe.toJson()) > 0;
}

bool arcSensor::sendEventTrigger()
{
    const QUrl url = buildPostUrl(MsgEventTrigger);
    return worker->queuePostRequest(url, eventTriggerBody) > 0;
}

void arcSensor::clearData()
{
    if (state != StateDownloading)
        return;
    qDebug().noquote() << QStringLiteral("arcSensor::clearData: cleared remaining %1/%2 data points")
                    .arg(downloadIndex)
                    .arg(frame.numberOfPoints);
    downloadIndex = quint64(quint32(frame.numberOfPoints));
    eventsFetched = frame.numberOfEvents;
}

bool arcSensor::processConfigReply(const QByteArray &body)
{
    sensorConfiguration copy = configuration;
    const double old = copy.signalBaseThreshold;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const bool hasThreshold =
        doc.isObject() && doc.object().value(QStringLiteral("signal_base_threshold")).isDouble();
    if (!copy.fromJson(body)) {
        qDebug() << "arcSensor: error reading Config";
        return false;
    }
    if (hasThreshold) {
        // The sensor keeps the threshold in its own units (volts divided by the
        // voltage factor, as sent); the record holds volts.
        const double raw = copy.signalBaseThreshold;
        const double factor = copy.voltageFactor;
        const double volts = raw * factor;
        copy.signalBaseThreshold = factor > 0 && std::isfinite(volts) ? volts : old;
    }
    QPointer<arcSensor> alive(this);
    if (dataStore)
        dataStore->setConfiguration(copy, status.uptime * 1000000 + status.bootTimeUs);
    emit configUpdated();
    if (!alive)
        return true;
    configuration = copy;
    qDebug() << "arcSensor: Config received successfully";
    return true;
}

bool arcSensor::processRecipeReply(const QByteArray &body)
{
    Recipe r;
    if (!r.fromJSON(body)) {
        qDebug() << "arcSensor: error reading Recipe";
        return false;
    }
    if (dataStore) {
        // The name comes from the sensor and names the recipe's file.
        const bool nameIsSafe = pathcheck::checkComponent(r.name(), "arcSensor::processRecipeReply");
        if (!nameIsSafe)
            qDebug() << "arcSensor: recipe kept but not saved to a file: its name cannot be a file name";
        dataStore->setRecipe(r, nameIsSafe);
    }
    QPointer<arcSensor> alive(this);
    emit recipeUpdated();
    if (!alive)
        return true;
    recipe = r;
    qDebug() << "arcSensor: Recipe received successfully";
    return true;
}
