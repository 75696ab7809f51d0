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
#include <QUrlQuery>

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
    dataLimit = maxPointsPerRequest;
    monotonic.start();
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
    replyUrl = url;

    // The sensor has taken the samples up to the clear index, whatever state
    // the reply finds the client in.
    if (kind == MsgFrame && state != StateConnected && isClearFrameUrl(url))
        acknowledged("clear index taken", frameReadable(data));

    const int nul = data.indexOf('\0');
    if ((nul < 0 ? data : data.left(nul)) == notFoundPage) {
        qDebug().noquote() << QStringLiteral("arcSensor::processDownloadState: sensor page for eMessage=%1 does not exist")
                        .arg(int(kind));
        if (kind == MsgData) {
            // A sensor without this data service: as after an error of it.
            processReplyError(data, url);
            return;
        }
        if (kind == MsgEvents && state == StateDownloading) {
            // A whole reply that does not give the event.
            QPointer<arcSensor> alive(this);
            itemUnreadable(MsgEvents, askedBy(url), QStringLiteral("page missing"));
            if (alive && !worker->isHeld())
                continueAfterUnreadReply();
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
            acknowledged(nullptr, frameReadable(body));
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
    const bool counts = kind == MsgFrame && countsAsked != CountsNone;
    if (kind != MsgData && !counts)
        ++repliesSinceData;
    switch (kind) {
    case MsgStatus: readStatus(body); break;
    case MsgFrame:
        if (counts) {
            // Asked for during the download: what waits now, in addition.
            FrameWebservice now = frame;
            parseFrame(now, body);
            if (countsAsked == CountsAll)
                frame.numberOfPoints = qMax(frame.numberOfPoints, now.numberOfPoints);
            frame.numberOfEvents = qMax(frame.numberOfEvents, now.numberOfEvents);
            countsAsked = CountsNone;
            countsDoubtful = false;
        }
        break;
    case MsgData:
        storeData(body);
        repliesSinceData = 0;
        break;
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
    const int pointsBefore = frame.numberOfPoints;
    const int eventsBefore = frame.numberOfEvents;
    const bool believed = parseFrame(frame, body);
    // Fewer waiting than already fetched: the sensor's counters went back
    // (a restart); the indices no longer point at the same data.
    if (downloadIndex > quint64(quint32(frame.numberOfPoints)) || eventsFetched > frame.numberOfEvents)
        resetDownloadIndices("sensor counters went back");
    countsDoubtful = !believed;
    if (!resumingDownload)
        return;
    // A download cut by a time-out goes on to the counts it began with: what
    // the sensor made since waits for the next one. Otherwise a sensor that
    // makes samples faster than a slow link fetches them would never see a
    // download end, nor any acknowledgement.
    resumingDownload = false;
    if (quint32(frame.numberOfPoints) > quint32(pointsBefore))
        frame.numberOfPoints = pointsBefore;
    if (frame.numberOfEvents > eventsBefore)
        frame.numberOfEvents = eventsBefore;
}

bool arcSensor::parseFrame(FrameWebservice &f, const QByteArray &body) const
{
    f.parse(body);
    // No sensor holds more: such a count is not believed, and a download
    // fetches at most this many before it acknowledges what it took.
    if (f.numberOfPoints > maxPlausibleCount || f.numberOfEvents > maxPlausibleCount) {
        qWarning().noquote() << QStringLiteral("arcSensor: sensor %1 at %2: implausible frame counts %3 points, "
                                               "%4 events; taken as at most %5")
                                    .arg(info.serialNumber, host)
                                    .arg(f.numberOfPoints)
                                    .arg(f.numberOfEvents)
                                    .arg(maxPlausibleCount);
        f.numberOfPoints = qMin(f.numberOfPoints, maxPlausibleCount);
        f.numberOfEvents = qMin(f.numberOfEvents, maxPlausibleCount);
        return false;
    }
    return true;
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
        // In one run the uptime (in whole seconds) is never below the sensor's
        // time of the newest sample or event it gave: after a short run the
        // start may move by less than the allowance, and the uptime need not
        // be below the one read last. A remembered run's newest are those the
        // store holds after its start.
        const quint64 newestOfRun = qMax(qMax(lastStoredSampleTime, lastStoredEventTime),
                                         remembered ? newestStoredTime() : 0);
        const bool uptimeBehind =
            newestOfRun > lastBaseUs && (status.uptime + 1) * 1000000 <= newestOfRun - lastBaseUs;
        if (uptimeBehind)
            qDebug() << "arcSensor: the sensor's uptime" << status.uptime << "s is below its newest sample's time"
                     << (newestOfRun - lastBaseUs) / 1000 << "ms";
        if (!later && !earlier && !uptimeBehind && !newRunSeen && status.uptime >= lastUptime) {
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
            lastFetchedTime = 0;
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
    newRunSeen = false;
    ackedSampleTime = 0;
    ackedEventTime = 0;
    ackAskedTime = 0;
    ackAskedEventTime = 0;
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

bool arcSensor::heldAsStored(const QVector<DataTransaction> &records)
{
    // Given again, a sample of this run is the very one stored at its time;
    // one that differs comes from a new run, whose first samples this run's
    // time base puts among those stored.
    if (!dataStore)
        return true;
    quint64 from = std::numeric_limits<quint64>::max();
    quint64 to = 0;
    for (const DataTransaction &r : records) {
        from = qMin(from, r.time);
        to = qMax(to, qMin(r.time, lastStoredSampleTime));
    }
    QVector<DataTransaction> stored;
    dataStore->getDataInInterval(from, to + 1, stored);
    QHash<quint64, const DataTransaction *> byTime;
    for (const DataTransaction &d : qAsConst(stored))
        byTime.insert(d.time, &d);
    for (const DataTransaction &r : records) {
        if (r.time > lastStoredSampleTime)
            continue;
        const DataTransaction *d = byTime.value(r.time, nullptr);
        if (!d || *d != r) {
            sawNewRun("sample that differs from the one stored at its time", r.time);
            return false;
        }
    }
    return true;
}

void arcSensor::sawNewRun(const char *what, quint64 time)
{
    // A new run of the sensor, whatever its start and uptime say: nothing is
    // stored before the start has been read again.
    qDebug() << "arcSensor: a" << what << "at" << time << "does not belong to the sensor's run so far;"
             << "the sensor has restarted";
    newRunSeen = true;
    status.bootTimeUs = 0;
}

bool arcSensor::frameReadable(const QByteArray &body)
{
    const int nul = body.indexOf('\0');
    if ((nul < 0 ? body : body.left(nul)) == notFoundPage)
        return false;
    FrameWebservice f;
    return f.parse(body);
}

void arcSensor::acknowledged(const char *why, bool confirmed)
{
    if (confirmed) {
        ackedSampleTime = qMax(ackedSampleTime, ackAskedTime);
        ackedEventTime = qMax(ackedEventTime, ackAskedEventTime);
    }
    ackAskedTime = 0;
    ackAskedEventTime = 0;
    resetDownloadIndices(why);
    // The counts of the frame before describe what was taken: only the next
    // frame tells what waits now (and which events belong to it).
    frame.numberOfPoints = 0;
    frame.numberOfEvents = 0;
    // Samples held back from the acknowledgement come first in the next download.
    resyncing = heldBack;
    resyncSlack = 0;
    heldBack = false;
}

void arcSensor::resetDownloadIndices(const char *why)
{
    if (why && (downloadIndex || eventsFetched))
        qDebug() << "arcSensor: download indices reset:" << why;
    downloadIndex = 0;
    fetchedEnd = 0;
    eventsFetched = 0;
    // The items held at are numbered afresh: they count from the start again.
    if (badData.active() || badEvent.active())
        tellRetrying(QString());
    badData = unreadableRun();
    badEvent = unreadableRun();
    dataLimit = maxPointsPerRequest;
    countsAsked = CountsNone;
    closing = false;
    resumingDownload = false;
    countsDoubtful = false;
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
    closing = false;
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
    const quint64 points = quint32(frame.numberOfPoints);
    // The items after unreadable ones must be among what the frame said waits.
    const bool eventBeyond = badEvent.probe && badEvent.probe >= quint64(frame.numberOfEvents);
    const bool dataBeyond = badData.probe && badData.probe >= points;
    if (eventBeyond || dataBeyond) {
        unreadableRun &bad = eventBeyond ? badEvent : badData;
        if (!bad.countsRead) {
            bad.countsRead = true;
            countsAsked = CountsAll;
            queueGet(MsgFrame);
            return;
        }
        endProbe(eventBeyond ? MsgEvents : MsgData, false); // nothing after them yet
        return;
    }
    QPointer<arcSensor> alive(this);
    const bool eventsLeft = eventsFetched < frame.numberOfEvents;
    if (closing) {
        // The acknowledgement waits for the events counted at its start, and
        // for where the samples fetched before then lie now.
        if (eventsLeft) {
            queueEventsRequest();
            return;
        }
        if (!refLocated) {
            queueDataRequest();
            return;
        }
    } else {
        if (eventsLeft) {
            queueEventsRequest();
            if (!alive)
                return;
        }
        if (downloadIndex < points) {
            queueDataRequest();
            return;
        }
        if (eventsLeft)
            return;
        if (countsDoubtful && downloadIndex > 0) {
            // The frame's counts were not believed, so the download went on to
            // what the sensor held: the events of the samples made meanwhile
            // are counted, and fetched, before the acknowledgement.
            countsAsked = CountsEvents;
            queueGet(MsgFrame);
            return;
        }
        if (largestShift > 0 && downloadIndex > 0 && lastStoredSampleTime != 0) {
            // The sensor's indices move: the acknowledgement must cover no
            // sample that was not fetched, nor one whose events were not. So
            // the events that wait now are counted and fetched, and then where
            // the samples fetched so far lie is found again.
            closing = true;
            refLocated = false;
            ackRefTime = lastStoredSampleTime;
            countsAsked = CountsEvents;
            queueGet(MsgFrame);
            return;
        }
    }
    state = StateConnected;
    emit stateChange(StateConnected);
    if (!alive)
        return;
    quint64 taken = points;
    if (closing) {
        // The indices may move again before the acknowledgement arrives: the
        // last samples fetched are left to the next download, which does not
        // store them twice.
        const quint64 margin = 2 * largestShift;
        taken = ackRefNext > margin ? ackRefNext - margin : 0;
        heldBack = true;
        qDebug() << "arcSensor: the sensor's indices moved by up to" << largestShift
                 << "samples a step during the download; acknowledging" << taken << "samples";
    }
    // Without moving indices the last sample acknowledged is the last one
    // fetched; with them, where it lies is not known to the sample.
    ackAskedTime = !closing && taken == downloadIndex && taken == fetchedEnd ? lastFetchedTime : 0;
    // Every event the frame counted was fetched, and is dropped with them.
    ackAskedEventTime = !closing && taken > 0 ? lastStoredEventTime : 0;
    closing = false;
    largestShift = shiftThisDownload;
    shiftThisDownload = 0;
    if (taken > 0)
        queueGet(MsgFrame, QStringLiteral("clear_index=%1").arg(taken - 1));
    else
        queueGet(MsgFrame); // nothing was fetched, nothing is acknowledged
}

void arcSensor::queueEventsRequest()
{
    const quint64 index = badEvent.probe ? badEvent.probe : quint64(eventsFetched);
    queueGet(MsgEvents, QStringLiteral("index=%1&binary=1").arg(index));
    emit downloadStatus(int(downloadIndex), frame.numberOfPoints, eventsFetched, frame.numberOfEvents);
}

void arcSensor::queueDataRequest()
{
    const quint64 points = quint32(frame.numberOfPoints);
    if (largestShift > 0 && !resyncing && !badData.probe && downloadIndex > 0 && lastStoredSampleTime != 0) {
        // The sensor's indices move while it drops its oldest samples: the
        // slice starts before the last stored sample by what they moved, and
        // its place in the reply tells where to go on.
        const quint64 back = qMin(qMin(downloadIndex, 1 + 2 * largestShift), maxPointsPerRequest / 2);
        downloadIndex -= back;
        fetchedEnd = 0;
        resyncing = true;
        resyncSlack = back - 1;
    }
    quint64 index = downloadIndex;
    // A slice that looks for the last stored sample may reach past the count
    // of a frame the sensor's indices moved away from.
    const quint64 left = resyncing ? maxPointsPerRequest : (points > downloadIndex ? points - downloadIndex : 0);
    quint64 limit = qMin(qMin(left, maxPointsPerRequest), dataLimit);
    if (badData.probe) {
        index = badData.probe;
        limit = 1;
    }
    queueGet(MsgData, QStringLiteral("index=%1&limit=%2").arg(index).arg(limit));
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
    const askedItem asked = askedBy(replyUrl);
    const bool probe = isProbe(MsgData, asked);
    if (!probe && (!asked.valid || asked.index != downloadIndex)) {
        qDebug() << "arcSensor: a data reply for index" << asked.index << "is not used at index" << downloadIndex;
        return;
    }
    QVector<DataTransaction> records;
    if (!parseData(body, records)) {
        itemUnreadable(MsgData, asked, QStringLiteral("unreadable reply"));
        return;
    }
    if (probe) {
        endProbe(MsgData, !records.isEmpty());
        return;
    }
    if (records.isEmpty()) {
        nothingAt(MsgData);
        return;
    }
    for (const DataTransaction &r : records) {
        if (r.time <= ackedSampleTime) {
            sawNewRun("sample as old as one acknowledged", r.time);
            return;
        }
    }
    bool overlaps = false;
    if (!continuesStored(records, asked, overlaps)) {
        fetchedEnd = 0;
        return;
    }
    if (closing) {
        // Where the samples fetched before the acknowledgement began lie now.
        refLocated = lastStoredSampleTime == ackRefTime;
        ackRefNext = asked.index;
        for (const DataTransaction &r : records)
            ackRefNext += r.time <= ackRefTime ? 1 : 0;
    }
    // Samples of this run that the store already holds (asked for again after
    // an acknowledgement that may not have arrived) are not stored twice.
    QVector<DataTransaction> fresh;
    fresh.reserve(records.size());
    for (const DataTransaction &r : records) {
        if (r.time > lastStoredSampleTime || lastStoredSampleTime == 0)
            fresh.append(r);
    }
    if (fresh.size() < records.size() && !heldAsStored(records))
        return;
    if (fresh.size() < records.size() && !overlaps && timeWentBack(samplesVerified))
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
    nothingTries[0] = 0;
    downloadIndex += quint64(records.size());
    fetchedEnd = downloadIndex;
    lastFetchedTime = records.last().time;
    itemsTaken(MsgData, downloadIndex);
    dataLimit = qMin(dataLimit * 2, maxPointsPerRequest);
    // Fewer than asked for: that is all the sensor holds now, whatever its
    // frame said.
    if (quint64(records.size()) < asked.limit)
        endDownloadAt(downloadIndex);
    if (records.first().time != 0)
        emit dataUpdated(records.first().time);
}

bool arcSensor::continuesStored(const QVector<DataTransaction> &records, const askedItem &asked, bool &overlaps)
{
    overlaps = false;
    const quint64 last = lastStoredSampleTime;
    const quint64 step = sampleStepUs;
    quint64 smallest = 0;
    for (int i = 1; i < records.size(); ++i) {
        if (records[i].time > records[i - 1].time && (smallest == 0 || records[i].time - records[i - 1].time < smallest))
            smallest = records[i].time - records[i - 1].time;
    }
    if (smallest)
        sampleStepUs = smallest;
    if (last == 0 || step == 0 || gapExpected) {
        // Nothing to continue, or samples before it were skipped.
        gapExpected = false;
        resyncing = false;
        return true;
    }
    // How far the indices moved since the data reply before, when no more than
    // one other reply came between (a long run of events moves them further).
    auto noteShift = [this](quint64 shift) {
        if (repliesSinceData > 1 || shift == 0)
            return;
        shiftThisDownload = qMax(shiftThisDownload, shift);
        largestShift = qMax(largestShift, shiftThisDownload);
    };
    if (resyncing) {
        for (int i = 0; i < records.size(); ++i) {
            if (records[i].time != last)
                continue;
            if (quint64(i) < resyncSlack)
                noteShift(resyncSlack - quint64(i));
            if (i == records.size() - 1 && records.size() > 1) {
                // Found at the end: what follows it is asked for with it.
                downloadIndex = asked.index + quint64(i);
                resyncSlack = 0;
                return false;
            }
            overlaps = true;
            resyncing = false;
            return true;
        }
    }
    const quint64 first = records.first().time;
    if (first <= last + step + step / 2) {
        // It continues, or holds older samples (the store has those).
        resyncing = resyncing && records.last().time < last;
        return true;
    }
    if (asked.index == 0) {
        // Nothing lies before it on the sensor: what is missing, the sensor dropped.
        resyncing = false;
        return true;
    }
    // A gap after the last stored sample: either the sensor dropped its oldest
    // samples and its indices moved by the gap, or its samples have a gap. The
    // slice is asked for again from before where the last stored sample
    // should be, and its place tells which.
    const quint64 missing = (first - last + step / 2) / step - 1;
    noteShift(resyncing ? resyncSlack + missing + 1 : missing);
    const quint64 slack = qMin(qMax<quint64>(2, largestShift), maxPointsPerRequest / 2);
    const quint64 back = (resyncing ? missing : 0) + 1 + slack;
    qDebug() << "arcSensor: samples at index" << asked.index << "do not continue the last stored one (about"
             << missing << "missing); asking from" << (asked.index > back ? asked.index - back : 0);
    downloadIndex = asked.index > back ? asked.index - back : 0;
    resyncSlack = asked.index > back ? slack : 0;
    resyncing = true;
    return false;
}

void arcSensor::endDownloadAt(quint64 points)
{
    const quint64 counted = quint32(frame.numberOfPoints);
    if (points >= counted)
        return;
    qDebug().noquote() << QStringLiteral("arcSensor: the sensor holds %1 of the %2 points its frame said; the "
                                         "download ends there")
                              .arg(points)
                              .arg(counted);
    frame.numberOfPoints = int(points);
}

void arcSensor::processEventReply(const QByteArray &body)
{
    if (status.bootTimeUs == 0)
        return; // as for samples
    const askedItem asked = askedBy(replyUrl);
    const bool probe = isProbe(MsgEvents, asked);
    if (!probe && (!asked.valid || asked.index != quint64(eventsFetched))) {
        qDebug() << "arcSensor: an event reply for index" << asked.index << "is not used at index" << eventsFetched;
        return;
    }
    if (probe && body.isEmpty()) {
        endProbe(MsgEvents, false);
        return;
    }
    if (body.isEmpty()) {
        nothingAt(MsgEvents);
        return;
    }
    if (!event.parse(body, status.bootTimeUs)) {
        itemUnreadable(MsgEvents, asked, QStringLiteral("unreadable reply"));
        return;
    }
    if (probe) {
        endProbe(MsgEvents, true);
        return;
    }
    nothingTries[1] = 0;
    if (!eventTypeNames::instance()->contains(event.typeName)) {
        qDebug().noquote() << QStringLiteral("Invalid event type received: %1").arg(event.typeName);
        itemTaken(MsgEvents);
        ++eventsFetched;
        return;
    }
    if (!dataStore)
        return;
    if (event.time < ackedEventTime) {
        sawNewRun("event older than one acknowledged", event.time);
        return;
    }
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

arcSensor::askedItem arcSensor::askedBy(const QUrl &url) const
{
    const QUrlQuery query(url);
    askedItem a;
    a.index = query.queryItemValue(QStringLiteral("index")).toULongLong(&a.valid);
    bool ok = false;
    a.limit = query.queryItemValue(QStringLiteral("limit")).toULongLong(&ok);
    if (!ok)
        a.limit = 1;
    return a;
}

bool arcSensor::isProbe(eMessage kind, const askedItem &asked) const
{
    const unreadableRun &bad = kind == MsgEvents ? badEvent : badData;
    return bad.probe && asked.valid && asked.index == bad.probe;
}

void arcSensor::itemUnreadable(eMessage kind, const askedItem &asked, const QString &why)
{
    unreadableRun &bad = kind == MsgEvents ? badEvent : badData;
    const bool probe = isProbe(kind, asked);
    if (!probe && (!asked.valid || asked.index != (kind == MsgEvents ? quint64(eventsFetched) : downloadIndex)))
        return; // not the item the download is at
    if (!probe && kind == MsgData && asked.limit > 1) {
        // Narrowed first, so that only what cannot be read is ever skipped.
        dataLimit = qMax<quint64>(1, asked.limit / 2);
        qDebug().noquote() << QStringLiteral("arcSensor: %1 samples at index %2 cannot be read (%3); asking for %4")
                                  .arg(asked.limit)
                                  .arg(asked.index)
                                  .arg(why)
                                  .arg(dataLimit);
        return;
    }
    if (!probe && (!bad.active() || bad.start != asked.index)) {
        bad = unreadableRun();
        bad.start = asked.index;
    }
    // Tries and age of this item.
    const qint64 now = monotonic.elapsed();
    const int at = int(asked.index - bad.start);
    while (bad.tries.size() <= at) {
        bad.tries.append(0);
        bad.since.append(now);
    }
    const int tries = ++bad.tries[at];
    const QString what = kind == MsgEvents ? QStringLiteral("event") : QStringLiteral("samples at");
    qDebug().noquote() << QStringLiteral("arcSensor: sensor %1 at %2: %3 %4 cannot be read (%5), %6 times in %7 s")
                              .arg(info.serialNumber, host, what)
                              .arg(asked.index)
                              .arg(why)
                              .arg(tries)
                              .arg((now - bad.since[at]) / 1000);
    if (!probe) {
        const bool due = tries >= unreadableTries && now - bad.since[at] >= unreadableMinMs;
        if (due && bad.laterRead) {
            // Unreadable for long, and again since a later one read.
            QString item;
            if (kind == MsgEvents) {
                item = QStringLiteral("event %1").arg(bad.start);
                eventsFetched = int(bad.start + 1);
                ++skippedEvents;
            } else {
                item = QStringLiteral("1 sample at index %1").arg(bad.start);
                downloadIndex = bad.start + 1;
                ++skippedSamples;
                gapExpected = true;
            }
            qWarning().noquote() << QStringLiteral("arcSensor: sensor %1 at %2: skipped %3, unreadable %4 times in "
                                                   "%5 s while a later one reads (%6)")
                                        .arg(info.serialNumber, host, item)
                                        .arg(tries)
                                        .arg((now - bad.since[at]) / 1000)
                                        .arg(skippedSoFar());
            bad.tries.removeFirst();
            bad.since.removeFirst();
            ++bad.start;
            if (!bad.active())
                tellRetrying(QString());
            emit itemsSkipped(skippedSamples, skippedEvents);
            return; // the next is asked for at once (the client may have been deleted)
        }
        tellRetrying(QStringLiteral("Retrying unreadable %1 %2 (%3 tries)").arg(what).arg(asked.index).arg(tries));
        // The items after it are asked for too, up to the first that reads.
        bad.laterRead = false;
        bad.probe = asked.index + 1;
        bad.countsRead = false;
        return;
    }
    if (bad.tries.size() < int(maxPointsPerRequest)) {
        bad.probe = asked.index + 1;
        return;
    }
    endProbe(kind, false);
}

void arcSensor::endProbe(eMessage kind, bool laterReads)
{
    unreadableRun &bad = kind == MsgEvents ? badEvent : badData;
    bad.probe = 0;
    bad.laterRead = laterReads;
    const bool due = bad.active() && bad.tries.first() >= unreadableTries
                     && monotonic.elapsed() - bad.since.first() >= unreadableMinMs;
    // The sensor answers after it: the first is asked for once more at once,
    // and skipped when that fails too.
    if (laterReads && due)
        return;
    waitThen(retryWaitMs(), [this]() { continueAfterUnreadReply(); });
}

void arcSensor::itemsTaken(eMessage kind, quint64 next)
{
    unreadableRun &bad = kind == MsgEvents ? badEvent : badData;
    if (!bad.active() || next <= bad.start)
        return;
    const quint64 n = next - bad.start;
    if (n >= quint64(bad.tries.size())) {
        bad = unreadableRun();
        tellRetrying(QString());
        return;
    }
    bad.tries.remove(0, int(n));
    bad.since.remove(0, int(n));
    bad.start = next;
}

void arcSensor::itemTaken(eMessage kind)
{
    itemsTaken(kind, (kind == MsgEvents ? quint64(eventsFetched) : downloadIndex) + 1);
}

void arcSensor::tellRetrying(const QString &text)
{
    // Told from the event loop: it is called where the client cannot be
    // deleted by a slot.
    QMetaObject::invokeMethod(this, [this, text]() { emit retryingItem(text); }, Qt::QueuedConnection);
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
        endDownloadAt(downloadIndex);
    status.bootTimeUs = 0;
    // A frame that keeps counting what is not there is read again only after
    // the reconnection delay now and then.
    int &tries = nothingTries[kind == MsgEvents ? 1 : 0];
    if (++tries >= 3) {
        tries = 0;
        retryConnection();
    }
}

// ---------------------------------------------------------------- failures

void arcSensor::countsLost()
{
    // A frame asked for during the download did not come: asked for again.
    if (countsAsked == CountsNone)
        return;
    countsAsked = CountsNone;
    closing = false; // begun again
    badData.countsRead = false;
    badEvent.countsRead = false;
}

void arcSensor::replyTimedOut()
{
    if (worker->lastSentUrl().path().endsWith(QLatin1String("frame.cgi"), Qt::CaseInsensitive))
        countsLost();
    // An acknowledgement whose answer never came may have been taken: fetch
    // again from the start (what the store holds already is not stored twice).
    if (isClearFrameUrl(worker->lastSentUrl()))
        acknowledged("clear index unconfirmed", false);
    QPointer<arcSensor> alive(this);
    emit stateChange(StateDisconnected);
    if (!alive)
        return;
    resumingDownload = resumingDownload || state == StateDownloading;
    state = StateDisconnected;
    status.bootTimeUs = 0;
    emit statusUpdate(QStringLiteral("Reconnecting"));
    if (!alive)
        return;
    queueGet(MsgInfo);
}

void arcSensor::processReplyError(QByteArray reply_data, QUrl reply_url)
{
    // A network, time-out or HTTP error tells nothing about the item asked
    // for: it takes the retry path and the item is asked for again.
    const eMessage kind = messageTypeOfUrl(reply_url);
    replyUrl = reply_url;
    switch (kind) {
    case MsgData: {
        const bool switched = dataServicePath == dataBisServicePath;
        qDebug().noquote() << QStringLiteral("arcSensor::replyError: data recieve error. Webservice %1 did not reply, "
                                   "probably because an old corvane is being used. Switching to "
                                   "alternative data webservice: %2")
                        .arg(dataServicePath, dataBisServicePath);
        dataServicePath = dataBisServicePath;
        if (switched && state == StateDownloading) {
            // The alternative service failed too.
            QPointer<arcSensor> alive(this);
            emit connectionError(worker->lastError());
            if (alive)
                retryConnection();
            return;
        }
        break;
    }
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
            acknowledged("clear index unconfirmed", false);
        if (kind == MsgFrame)
            countsLost();
        QPointer<arcSensor> alive(this);
        emit connectionError(worker->lastError());
        if (!alive)
            return;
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
