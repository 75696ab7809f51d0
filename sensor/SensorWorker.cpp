#include "SensorWorker.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

SensorWorker::SensorWorker(QObject *parent) : QThread(parent)
{
    networkManager = new QNetworkAccessManager();
    replyTimer = new QTimer();
    replyTimer->setSingleShot(true);
    dispatchTimer = new QTimer();
    dispatchTimer->moveToThread(this);
    connect(replyTimer, SIGNAL(timeout()), this, SLOT(replyTimeout()));
    connect(dispatchTimer, SIGNAL(timeout()), this, SLOT(dispatchQueuedRequests()));
    // Without a tick, what was queued while stopped leaves once the thread runs.
    connect(this, &QThread::started, this, &SensorWorker::scheduleDispatch, Qt::QueuedConnection);
}

SensorWorker::~SensorWorker()
{
    if (isRunning()) {
        quit();
        wait();
    }
    replyTimer->stop();
    if (currentReply) {
        currentReply->disconnect(this);
        if (handling) {
            // Deleted from inside the client's handling of this very reply:
            // the reply and its manager are still on the call stack.
            currentReply->deleteLater();
        } else {
            currentReply->abort();
            delete currentReply;
        }
        currentReply = nullptr;
    }
    if (handling)
        networkManager->deleteLater();
    else
        delete networkManager;
    delete replyTimer;
    delete dispatchTimer; // its thread has finished
}

int SensorWorker::queueGetRequest(const QUrl &url)
{
    getQueue.append(url);
    scheduleDispatch();
    return getQueue.size();
}

int SensorWorker::queuePostRequest(const QUrl &url, const QByteArray &body)
{
    postQueue.append(qMakePair(url, body));
    scheduleDispatch();
    return postQueue.size();
}

int SensorWorker::pendingRequests() const
{
    return getQueue.size() + postQueue.size();
}

void SensorWorker::stopWorker()
{
    qDebug() << "SensorWorker: stopping thread";
    if (isRunning()) {
        quit();
        wait();
    }
}

void SensorWorker::setHeld(bool h)
{
    held = h;
    if (!held)
        scheduleDispatch();
}

void SensorWorker::run()
{
    if (dispatchIntervalMs > 0)
        dispatchTimer->start(dispatchIntervalMs);
    qDebug() << "SensorWorker: starting thread";
    exec();
    dispatchTimer->stop();
}

void SensorWorker::scheduleDispatch()
{
    if (dispatchIntervalMs > 0 || dispatchScheduled || !idle || held)
        return;
    dispatchScheduled = true;
    QMetaObject::invokeMethod(this, [this]() {
        dispatchScheduled = false;
        dispatchQueuedRequests();
    }, Qt::QueuedConnection);
}

void SensorWorker::dispatchQueuedRequests()
{
    // A tick that was on its way when the thread stopped sends nothing.
    if (!idle || held || !isRunning())
        return;
    if (!postQueue.isEmpty()) {
        const QPair<QUrl, QByteArray> p = postQueue.takeFirst();
        send(p.first, &p.second);
    } else if (!getQueue.isEmpty()) {
        send(getQueue.takeFirst(), nullptr);
    }
}

void SensorWorker::send(const QUrl &url, const QByteArray *postBody)
{
    QNetworkRequest request(url);
    QNetworkReply *reply;
    if (postBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, postBody->size());
        reply = networkManager->post(request, *postBody);
    } else {
        reply = networkManager->get(request);
    }
    idle = false;
    currentReply = reply;
    lastUrl = url;
    // Connected by member pointers: a request leaves up to a hundred times a
    // second, and string connections look both signatures up every time.
    connect(reply, &QNetworkReply::finished, this, &SensorWorker::replyReceived);
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(reply, &QNetworkReply::errorOccurred, this, &SensorWorker::replyError);
#else
    connect(reply, QOverload<QNetworkReply::NetworkError>::of(&QNetworkReply::error), this,
            &SensorWorker::replyError);
#endif
    replyTimer->start(replyTimeoutMs);
}

void SensorWorker::releaseReply()
{
    if (currentReply)
        currentReply->deleteLater();
    currentReply = nullptr;
    idle = true;
    scheduleDispatch();
}

void SensorWorker::replyReceived()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != currentReply)
        return;
    replyTimer->stop();
    const QByteArray body = reply->readAll();
    const QUrl url = reply->url();
    QPointer<SensorWorker> self(this);
    handling = true;
    emit processReply(body, url);
    if (!self)
        return; // deleted by the client's handler; the reply is released already
    handling = false;
    releaseReply();
}

void SensorWorker::replyError(QNetworkReply::NetworkError err)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != currentReply)
        return;
    qDebug().noquote() << QStringLiteral("SensorWorker::replyError: %1")
                    .arg(err == QNetworkReply::HostNotFoundError ? QStringLiteral("Host not found")
                                                                 : QString::number(int(err)));
    replyTimer->stop();
    reply->disconnect(this);
    lastErrorText = reply->errorString();
    const QByteArray body = reply->readAll();
    const QUrl url = reply->url();
    QPointer<SensorWorker> self(this);
    handling = true;
    emit processReplyError(body, url);
    if (!self)
        return;
    handling = false;
    releaseReply();
}

void SensorWorker::replyTimeout()
{
    replyTimer->stop();
    if (currentReply) {
        QNetworkReply *reply = currentReply;
        currentReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    idle = true;
    scheduleDispatch();
    emit replyTimedOut();
}
