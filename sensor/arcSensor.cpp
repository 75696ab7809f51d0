/*
 * Runs the dialogue with one sensor over HTTP, with a core object deciding what happens next and
 * this client carrying it out. drain() takes the core's actions and turns them into requests,
 * waits and signals; a reply comes back through the worker, is matched with the pending request by
 * its URL, and goes to the core through toCore(), which drains again. Configuration, recipe and
 * event trigger requests bypass that cycle and are handled as their replies arrive. The core
 * reaches the data store only through storeView, which answers with failure or zero while no store
 * is set.
 */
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

// Settings group of the remembered starts of the sensors' runs.
const QString rememberedStartGroup = QStringLiteral("sensorStart");

} // namespace

// Prepares the worker, the core and the wait timer, but sends nothing: the worker is started in
// connectToSensor(). Data is first asked from pulseDataServicePath; processReplyError() may move
// dataServicePath to the other data service later.
arcSensor::arcSensor(const QString &hostText, int portNumber, QObject *parent)
    : QObject(parent), port(portNumber), host(hostText), dataServicePath(pulseDataServicePath)
{
    worker = new SensorWorker(this);
    // These connections match signatures as text at run time, so a renamed slot or changed
    // argument type shows up as a warning when running and not as a compile error.
    connect(worker, SIGNAL(processReply(QByteArray, QUrl)), this, SLOT(processReply(QByteArray, QUrl)));
    connect(worker, SIGNAL(replyTimedOut()), this, SLOT(replyTimedOut()));
    connect(worker, SIGNAL(processReplyError(QByteArray, QUrl)), this,
            SLOT(processReplyError(QByteArray, QUrl)));
    configuration.setDefaults();
    core.configure(settings);
    monotonic.start();
    waitTimer.setSingleShot(true);
    connect(&waitTimer, &QTimer::timeout, this, [this]() {
        // The step is swapped out of the member before it runs, because it may call waitThen() and
        // put a new step there. The local copy keeps the running function alive meanwhile.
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

// This setter and the next three change their part of settings and hand the whole set to the core
// again, so values set earlier stay in force.
void arcSensor::setReconnectDelayMs(int ms)
{
    settings.reconnectDelayMs = ms;
    core.configure(settings);
}

void arcSensor::setPollPeriodMs(int ms)
{
    settings.pollPeriodMs = ms;
    core.configure(settings);
}

void arcSensor::setUnreadableAllowance(int tries, int waitMs, qint64 minMs)
{
    settings.unreadableTries = tries;
    settings.unreadableWaitMs = waitMs;
    settings.unreadableMinMs = minMs;
    core.configure(settings);
}

void arcSensor::setMaxPlausibleCount(int count)
{
    settings.maxPlausible = count;
    core.configure(settings);
}

// System time in microseconds, shifted by clockOffsetUs. It is taken from a millisecond clock, so
// without an offset the last three digits are 0: 1234 ms gives 1234000.
quint64 arcSensor::wallUs() const
{
    return quint64(QDateTime::currentMSecsSinceEpoch() * 1000 + clockOffsetUs);
}

// ---------------------------------------------------------------- connection

void arcSensor::connectToSensor()
{
    // A step left from an earlier connection must not run into the new one, so the wait goes
    // first. The core's opening actions are carried out before the worker is started.
    cancelWait();
    core.connect(nowMs());
    drain();
    worker->start(QThread::InheritPriority);
}

void arcSensor::closeConnection()
{
    // No pending step may call the core once it is closed. The store is let go, not deleted, and
    // after this setDataStore() accepts another one.
    cancelWait();
    dataStore = nullptr;
    view.data = nullptr;
    core.close();
    worker->stopWorker();
}

// Takes a store only while none is set; to change stores, closeConnection() must come first. A
// null store is accepted and detaches the core from the view.
bool arcSensor::setDataStore(abstractCorvaneData *store)
{
    if (dataStore)
        return false;
    dataStore = store;
    view.data = store;
    core.attachStore(store ? &view : nullptr);
    // Configuration and recipe replies are written to the store only if there is one when they
    // arrive, so both are asked for again on behalf of the new store.
    queueGet(MsgConfig);
    queueGet(MsgRecipe);
    return true;
}

void arcSensor::setHost(const QString &hostText)
{
    // The cached frame poll URL contains the old host and has to be dropped; the other request
    // URLs are built anew for each request.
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
    // A kind without a service leaves the path empty, so the URL then points to "/".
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

// Gives the same URL as buildRequestUrl() with an empty query, so messageTypeOfUrl() sorts a reply
// that carries it in the same way. Kinds that are not posted fall back to buildRequestUrl().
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
    // The first entry found anywhere in the path wins, so the order matters as soon as one service
    // name contains another. The table is built on each call because dataServicePath can change
    // while the client runs.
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
    // There is one wait at a time: a second call replaces the step and restarts the timer. A
    // negative time counts as 0, and even then the step runs from the event loop and not inside
    // this call.
    worker->setHeld(true);
    waitStep = std::move(step);
    waitTimer.start(qMax(0, ms));
}

// Stopping the timer also stops the timeout handler that would release the worker, so the worker
// has to be released here or it would stay held.
void arcSensor::cancelWait()
{
    waitTimer.stop();
    waitStep = nullptr;
    worker->setHeld(false);
}

// ---------------------------------------------------------------- the core

void arcSensor::drain()
{
    QPointer<arcSensor> alive(this);
    // Carrying out an action can make the core add more, so batches are taken until one comes back
    // empty.
    for (QVector<coreAction> actions = core.takeActions(); !actions.isEmpty(); actions = core.takeActions()) {
    for (const coreAction &a : qAsConst(actions)) {
        if (!alive)
            return;
        switch (a.kind) {
        case coreAction::Send:
            if (!core.handOut(a))
                break; // withdrawn before it was sent
            // The URL is kept in coreUrl before it is queued, since answersCore() accepts a reply
            // only for exactly this URL. A frame request with clear below 0 is the plain poll and
            // shares the cached URL; one with clear at 0 or above needs its own query.
            coreUrl = a.request.kind == MsgFrame && a.request.clear < 0
                          ? (framePollUrl.isEmpty() ? (framePollUrl = buildRequestUrl(MsgFrame, QString()))
                                                    : framePollUrl)
                          : buildRequestUrl(a.request.kind, a.request.query());
            worker->queueGetRequest(coreUrl);
            break;
        case coreAction::Wait:
            // The core is given fresh times when the wait ends, and what it then decides is
            // carried out by draining again.
            waitThen(a.ms, [this]() {
                core.waitOver(nowMs(), wallUs());
                drain();
            });
            break;
        case coreAction::State: emit stateChange(a.value); break;
        case coreAction::StatusText: emit statusUpdate(a.text); break;
        case coreAction::Progress: emit downloadStatus(a.a, a.b, a.c, a.d); break;
        case coreAction::DataUpdated:
            // A time of 0 means there is no time to report.
            if (a.time != 0)
                emit dataUpdated(a.time);
            break;
        case coreAction::Retrying: {
            // Told from the event loop: it is called where the client cannot be
            // deleted by a slot.
            const QString text = a.text;
            // The text is copied because the action belongs to this batch and is gone when the
            // event loop gets to the call. With this client as context, the call is dropped if the
            // client is deleted first.
            QMetaObject::invokeMethod(this, [this, text]() { emit retryingItem(text); }, Qt::QueuedConnection);
            break;
        }
        case coreAction::Skipped:
            qWarning().noquote() << QStringLiteral("arcSensor: sensor %1 at %2: %3 samples and %4 events skipped so far")
                                        .arg(info.serialNumber, host)
                                        .arg(a.a)
                                        .arg(a.b);
            emit itemsSkipped(a.a, a.b);
            break;
        case coreAction::ReadConfig:
            // Without a store there is nowhere to record them; setDataStore() asks for both when
            // one arrives.
            if (dataStore) {
                queueGet(MsgConfig);
                queueGet(MsgRecipe);
            }
            break;
        case coreAction::SaveStart: saveStart(a.text); break;
        }
    }
    }
}

// Keeps late replies, such as one for an earlier query or host, from being taken as the answer to
// the pending request.
bool arcSensor::answersCore(const QUrl &url) const
{
    return core.awaitsReply() && url == coreUrl;
}

// The way an outcome reaches the core, whether a reply, a time-out or an error. The core only
// notes what to do next, so without the drain nothing would follow.
void arcSensor::toCore(const coreReply &reply)
{
    core.replied(reply, nowMs(), wallUs());
    drain();
}

// Serial "S1" on host "probe" and port 80 gives "S1 probe:80". A sensor that moves to another
// address, or another sensor at the same address, therefore gets an entry of its own.
QString arcSensor::rememberedStartKey() const
{
    return QStringLiteral("%1 %2:%3").arg(info.serialNumber, host).arg(port);
}

void arcSensor::saveStart(const QString &text)
{
    // Without a serial number, different sensors at one address would share a key, so nothing is
    // saved until the info reply has been read.
    if (!rememberStart || info.serialNumber.isEmpty())
        return;
    QSettings s;
    s.beginGroup(rememberedStartGroup);
    s.setValue(rememberedStartKey(), text);
    // Written before anything is stored in this time base.
    s.sync();
}

// True means the sensor was refused and the connection is already closed. The caller must then
// return at once, because a slot of connectionRefused may have deleted this client.
bool arcSensor::refuseSerial()
{
    if (pathcheck::isSafeComponent(info.serialNumber))
        return false;
    // The serial names the sensor's folder: a sensor that reports one that
    // cannot be a folder name is not connected.
    const QString serial = info.serialNumber;
    const QString address = host;
    qWarning() << "arcSensor: refused the sensor at" << address << "because its serial number" << serial
               << "cannot be used as a folder name";
    closeConnection();
    const QString text = QStringLiteral("The sensor at %1 reported the serial number \"%2\", which cannot be "
                                        "used as a folder name. The connection to it was closed.")
                             .arg(address, serial);
    // Shown from the event loop with qApp as context and the text held by value, so the prompt
    // does not depend on this client still existing.
    QTimer::singleShot(0, qApp, [text]() {
        userPrompt::instance()->warn(QStringLiteral("Invalid Sensor Serial Number"), text);
    });
    emit connectionRefused(text);
    return true;
}

// ---------------------------------------------------------------- replies

void arcSensor::processReply(QByteArray data, QUrl url)
{
    // Configuration, recipe and trigger replies are dealt with before the answersCore() check,
    // because the core never waits for them and would have them dropped there.
    const eMessage kind = messageTypeOfUrl(url);
    switch (kind) {
    case MsgConfig: processConfigReply(data); return;
    case MsgRecipe: processRecipeReply(data); return;
    case MsgEventTrigger:
        qDebug().noquote() << "arcSensor: Event trigger response received: " + QString::fromLatin1(data);
        return;
    default: break;
    }
    if (!answersCore(url)) {
        qDebug() << "arcSensor: a reply for" << url.toString() << "is not the one waited for";
        return;
    }
    // The body is judged against the request it answers, with maxPlausible passed along from the
    // settings.
    const coreRequest asked = core.pending();
    coreReply reply = readReply(asked, data, settings.maxPlausible);
    // On the first data service this switches to the other one and repeats the query. On the
    // second there is nothing left to switch to, and the core is told that the request failed.
    if (kind == MsgData && reply.outcome == coreReply::NotFound) {
        // A sensor without this data service: as after an error of it.
        processReplyError(data, url);
        return;
    }
    switch (kind) {
    case MsgInfo: {
        if (reply.outcome == coreReply::NotFound)
            break;
        // The serial number has to be read first: the refusal, the log name and the key of the
        // remembered start below all use it.
        info.parse(data);
        if (refuseSerial())
            return;
        core.setLogName(QStringLiteral("arcSensor: sensor %1 at %2: ").arg(info.serialNumber, host));
        // A remembered start is restored only while the core has no time base, so it never
        // replaces one already in use.
        if (rememberStart && core.baseUs() == 0) {
            QSettings s;
            s.beginGroup(rememberedStartGroup);
            core.restoreStart(s.value(rememberedStartKey()).toString());
        }
        break;
    }
    case MsgStatus:
        if (reply.outcome == coreReply::Whole) {
            // parse() derives a start time only when bootTimeUs is 0: with a clock of 1000 s and
            // an uptime of 100 s it gives 900 s, in microseconds. Clearing it makes each status
            // reply derive it anew; samples are dated by core.baseUs() instead.
            status.parse(data, wallUs());
            status.bootTimeUs = 0;
        }
        break;
    case MsgFrame:
        if (reply.outcome == coreReply::Whole)
            frame.parse(data);
        break;
    default: break;
    }
    // Replies that are not whole are passed on too, so that the core can decide what follows; the
    // status and frame records above keep their last whole values.
    toCore(reply);
}

void arcSensor::replyTimedOut()
{
    // The signal carries no URL, so the last one sent tells what timed out. A time-out of a
    // configuration, recipe or trigger request does not concern the core.
    if (!answersCore(worker->lastSentUrl()))
        return;
    coreReply reply;
    reply.outcome = coreReply::TimedOut;
    toCore(reply);
}

void arcSensor::processReplyError(QByteArray reply_data, QUrl reply_url)
{
    Q_UNUSED(reply_data)
    // A network, time-out or HTTP error tells nothing about the item asked
    // for: it takes the retry path and the item is asked for again.
    const eMessage kind = messageTypeOfUrl(reply_url);
    switch (kind) {
    case MsgConfig: qDebug() << "arcSensor::replyError: configuration receive error. "; return;
    case MsgRecipe: {
        qDebug() << "arcSensor::replyError: recipe receive error. Using Default.";
        // Only the client's own recipe falls back to the default; the store keeps what it has.
        recipe.setDefault(1);
        emit recipeUpdated();
        return;
    }
    case MsgEventTrigger: qDebug() << "arcSensor::replyError: event trigger receive error."; return;
    default: break;
    }
    // The switch happens once, since afterwards both paths are equal, and connectToSensor() does
    // not undo it. The core is not told of this error and goes on waiting for the same request.
    if (kind == MsgData && dataServicePath != dataBisServicePath) {
        qDebug().noquote() << QStringLiteral("arcSensor::replyError: data recieve error. Webservice %1 did not reply, "
                                             "probably because an old corvane is being used. Switching to "
                                             "alternative data webservice: %2")
                                  .arg(dataServicePath, dataBisServicePath);
        dataServicePath = dataBisServicePath;
        // coreUrl has to follow to the new service, or the answer to the repeated request would be
        // rejected by answersCore(). An error for a data request no longer waited for changes the
        // service but sends nothing.
        if (answersCore(reply_url)) {
            // Asked again at once from the other service.
            coreUrl = buildRequestUrl(MsgData, core.pending().query());
            worker->queueGetRequest(coreUrl);
        }
        return;
    }
    if (!answersCore(reply_url))
        return;
    // A slot of connectionError may delete this client, after which neither the worker nor the
    // core may be touched.
    QPointer<arcSensor> alive(this);
    emit connectionError(worker->lastError());
    if (!alive)
        return;
    coreReply reply;
    reply.outcome = coreReply::Failed;
    reply.why = worker->lastError();
    toCore(reply);
}

// ---------------------------------------------------------------- the store as the core sees it

bool arcSensor::storeView::addSamples(const QVector<DataTransaction> &samples)
{
    // Having no store reads as a failed store, so the core does not take the samples as kept.
    return data && data->addData(samples);
}

coreStore::EventResult arcSensor::storeView::addEvent(const sensorEvent &e)
{
    if (!data)
        return Failed;
    if (data->addEvent(e.time, e.timeIncrement, e.voltage, e.currentIr, e.currentIi, eventType(e.typeName)))
        return Stored;
    // Refused: either the store holds this very event already (fetched again
    // after an acknowledgement that may not have arrived), or it could not
    // store it.
    QVector<arcEvent *> same;
    // The interval is one microsecond long: an event at 5000 is looked for from 5000 to 5001. The
    // start is compared as well, so a neighbour that the store might return does not count. The
    // start time alone identifies an event here.
    data->getEventPointersInInterval(e.time, e.time + 1, same);
    for (arcEvent *a : qAsConst(same)) {
        if (a && a->getStart() == e.time)
            return AlreadyHeld;
    }
    qDebug() << "arcSensor: the data store did not take the event at" << e.time;
    return Failed;
}

// Asks for everything from the store's end time onwards and takes the last record, which relies on
// the records coming in time order. 0 means no store or no sample found.
quint64 arcSensor::storeView::newestSampleTime()
{
    if (!data)
        return 0;
    QVector<DataTransaction> last;
    data->getDataInInterval(data->getEndTime(), std::numeric_limits<quint64>::max(), last);
    return last.isEmpty() ? 0 : last.last().time;
}

quint64 arcSensor::storeView::newestTime()
{
    quint64 newest = newestSampleTime();
    if (!data)
        return newest;
    QVector<arcEvent *> events;
    // Events before the newest sample cannot raise the result, so only those from there on are
    // fetched. With the newest sample at 2000 and an event starting at 2600 the result is 2600.
    data->getEventPointersInInterval(newest, std::numeric_limits<quint64>::max(), events);
    for (const arcEvent *e : qAsConst(events))
        newest = qMax(newest, e->getStart());
    return newest;
}

// Without a store, out is left as it was.
void arcSensor::storeView::samplesIn(quint64 from, quint64 to, QVector<DataTransaction> &out)
{
    if (data)
        data->getDataInInterval(from, to, out);
}

// Counts events by their start, with from included and to excluded, so intervals that follow one
// another count no event twice. From 1000 to 2000, a start at 1000 counts and one at 2000 does
// not; an event that began before 1000 is left out even if it reaches in.
int arcSensor::storeView::eventsIn(quint64 from, quint64 to)
{
    if (!data || to <= from)
        return 0;
    QVector<arcEvent *> events;
    data->getEventPointersInInterval(from, to, events);
    int n = 0;
    for (const arcEvent *e : qAsConst(events))
        n += e->getStart() >= from && e->getStart() < to ? 1 : 0;
    return n;
}

QStringList arcSensor::splitValueList(const QString &valueText)
{
    return sensorData::splitValueList(valueText);
}

bool arcSensor::parseData(const QByteArray &body, QVector<DataTransaction> &records) const
{
    // Sample times are counted from the core's time base: with a base of 5000000, a "Time_ms" of
    // 12 becomes 5012000.
    return sensorData::parseRecords(body, core.baseUs(), records);
}

// ---------------------------------------------------------------- commands

bool arcSensor::sendConfig(const sensorConfiguration &config)
{
    // Written as a negated comparison so that NaN is refused too, since NaN > 0 is false.
    if (!(config.voltageFactor > 0) || !std::isfinite(config.voltageFactor)) {
        qWarning() << "arcSensor::sendConfig: voltage factor" << config.voltageFactor
                   << "cannot convert the threshold; nothing sent";
        return false;
    }
    const QUrl url = buildPostUrl(MsgConfig);
    // The client's record keeps the threshold in volts and only the copy is converted for sending.
    // A threshold of 0.5 V with a factor of 0.01 goes out as 50; processConfigReply() multiplies
    // it back.
    configuration = config;
    sensorConfiguration copy = config;
    copy.signalBaseThreshold = config.signalBaseThreshold / config.voltageFactor;
    return worker->queuePostRequest(url, copy.toJson()) > 0;
}

bool arcSensor::sendRecipe(const Recipe &newRecipe)
{
    // One step outside the range refuses the whole recipe and leaves the current one in place.
    // Both limits are allowed values; until an info reply supplies a range, the defaults of 0 and
    // 300000000 Hz apply.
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

// True means that the request was queued, not that the sensor has acted on it; its reply is only
// logged.
bool arcSensor::sendEventTrigger()
{
    const QUrl url = buildPostUrl(MsgEventTrigger);
    return worker->queuePostRequest(url, eventTriggerBody) > 0;
}

void arcSensor::clearData()
{
    // Points can be left over only while a download is running; in other states the call does
    // nothing.
    if (core.state() != StateDownloading)
        return;
    qDebug().noquote() << QStringLiteral("arcSensor::clearData: cleared remaining %1/%2 data points")
                              .arg(core.dataIndex())
                              .arg(core.framePoints());
    core.clearRemaining();
}

bool arcSensor::processConfigReply(const QByteArray &body)
{
    // The reply is read into a copy, so one that cannot be read leaves the configuration
    // unchanged.
    sensorConfiguration copy = configuration;
    const double old = copy.signalBaseThreshold;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // If the reply has no numeric threshold, the one in the copy may still be in volts.
    // Multiplying it again would turn 0.5 V with a factor of 0.01 into 0.005.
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
        // The factor is taken after reading, so one sent in the same reply applies. A raw value of
        // 50 with a factor of 0.01 gives 0.5 V; if the factor is not positive or the product is
        // not finite, the former threshold stays.
        const double factor = copy.voltageFactor;
        const double volts = raw * factor;
        copy.signalBaseThreshold = factor > 0 && std::isfinite(volts) ? volts : old;
    }
    QPointer<arcSensor> alive(this);
    // The entry is dated in the samples' time base, from the uptime in seconds: 60 s with a base
    // of 5000000 gives 65000000. The store has it before configUpdated is emitted, so slots can
    // read it there.
    if (dataStore)
        dataStore->setConfiguration(copy, core.uptime() * 1000000 + core.baseUs());
    emit configUpdated();
    if (!alive)
        return true;
    configuration = copy;
    qDebug() << "arcSensor: Config received successfully";
    return true;
}

bool arcSensor::processRecipeReply(const QByteArray &body)
{
    // Read into a separate object, so a body that cannot be read changes neither the store nor the
    // current recipe.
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
        // The store receives the recipe in either case; the flag tells it whether the name may be
        // used for a file.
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
