#include "SensorWorker.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// One HTTP reply read from the bytes that came so far.
struct httpReply
{
    bool headed = false;   // status line and headers are in
    bool complete = false; // the whole body is in
    bool bad = false;      // not an HTTP reply
    int status = 0;
    QByteArray reason;
    qint64 length = -1;    // Content-Length; -1: none
    bool chunked = false;
    QByteArray body;       // the whole body once complete
    int bodyFrom = 0;      // where the body begins
};

// The end of the line that begins at `from` (the index of its '\n'), or -1.
int lineEnd(const QByteArray &b, int from)
{
    return b.indexOf('\n', from);
}

// A chunked body from `from`: true, with body set, once its last chunk is in.
bool readChunked(const QByteArray &b, int from, QByteArray &body)
{
    body.clear();
    int at = from;
    for (;;) {
        const int end = lineEnd(b, at);
        if (end < 0)
            return false;
        QByteArray sizeText = b.mid(at, end - at).trimmed();
        const int ext = sizeText.indexOf(';');
        if (ext >= 0)
            sizeText.truncate(ext);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return false;
        at = end + 1;
        if (size == 0) {
            // Trailer lines up to an empty one.
            for (;;) {
                const int e = lineEnd(b, at);
                if (e < 0)
                    return false;
                const bool empty = b.mid(at, e - at).trimmed().isEmpty();
                at = e + 1;
                if (empty)
                    return true;
            }
        }
        if (b.size() - at < size)
            return false;
        body += b.mid(at, int(size));
        at += int(size);
        const int e = lineEnd(b, at);
        if (e < 0)
            return false;
        at = e + 1;
    }
}

httpReply readReply(const QByteArray &b)
{
    httpReply r;
    int from = 0;
    for (;;) {
        if (b.size() - from >= 5 && !b.mid(from, 5).startsWith("HTTP/")) {
            r.bad = true;
            return r;
        }
        int end = b.indexOf("\r\n\r\n", from);
        int skip = 4;
        const int lf = b.indexOf("\n\n", from);
        if (lf >= 0 && (end < 0 || lf < end)) {
            end = lf;
            skip = 2;
        }
        if (end < 0)
            return r;
        const QList<QByteArray> lines = b.mid(from, end - from).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        bool ok = false;
        r.status = first.value(1).toInt(&ok);
        if (!ok) {
            r.bad = true;
            return r;
        }
        const QByteArray statusLine = lines.value(0).trimmed();
        const int reasonAt = statusLine.indexOf(' ', statusLine.indexOf(' ') + 1);
        r.reason = reasonAt > 0 ? statusLine.mid(reasonAt + 1).trimmed() : QByteArray();
        r.length = -1;
        r.chunked = false;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length") {
                r.length = value.toLongLong(&ok);
                if (!ok || r.length < 0) {
                    r.bad = true;
                    return r;
                }
            } else if (name == "transfer-encoding") {
                r.chunked = value.toLower().contains("chunked");
            }
        }
        from = end + skip;
        // An interim "100 Continue" is followed by the real reply.
        if (r.status >= 100 && r.status < 200)
            continue;
        break;
    }
    r.headed = true;
    r.bodyFrom = from;
    if (r.status == 204 || r.status == 304) {
        r.complete = true;
    } else if (r.chunked) {
        r.complete = readChunked(b, from, r.body);
    } else if (r.length >= 0 && b.size() - from >= r.length) {
        r.body = b.mid(from, int(r.length));
        r.complete = true;
    }
    return r;
}

// The network manager's code for a failure, so that the log reads the same
// for either way of sending.
QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError err)
{
    switch (err) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

QString errorLogText(QNetworkReply::NetworkError err)
{
    return QStringLiteral("SensorWorker::replyError: %1")
        .arg(err == QNetworkReply::HostNotFoundError ? QStringLiteral("Host not found") : QString::number(int(err)));
}

} // namespace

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
    if (onceSocket) {
        onceSocket->disconnect(this);
        onceSocket->abort();
        if (handling)
            onceSocket->deleteLater();
        else
            delete onceSocket;
        onceSocket = nullptr;
    }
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
    if (!postBody && url.query().contains(QLatin1String("clear_index="))) {
        sendOnce(url);
        return;
    }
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
    qDebug().noquote() << errorLogText(err);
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
    dropOnceSocket();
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

// ---------------------------------------------------------------- requests sent once

void SensorWorker::sendOnce(const QUrl &url)
{
    idle = false;
    lastUrl = url;
    onceUrl = url;
    onceBuffer.clear();
    QTcpSocket *socket = new QTcpSocket();
    onceSocket = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket]() {
        if (socket != onceSocket)
            return;
        QByteArray target = onceUrl.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (onceUrl.hasQuery())
            target += '?' + onceUrl.query(QUrl::FullyEncoded).toLatin1();
        QByteArray host = onceUrl.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (onceUrl.port() >= 0)
            host += ':' + QByteArray::number(onceUrl.port());
        socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
        if (socket == onceSocket)
            onceRead();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        if (socket == onceSocket)
            onceClosed(socket->errorString());
    });
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError err) {
#else
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QTcpSocket::error), this,
            [this, socket](QAbstractSocket::SocketError err) {
#endif
        if (socket != onceSocket)
            return;
        if (err == QAbstractSocket::RemoteHostClosedError)
            onceClosed(socket->errorString());
        else
            onceFinished(errorOfSocket(err), QByteArray(), socket->errorString());
    });
    // Started first: a connection may fail inside connectToHost.
    replyTimer->start(replyTimeoutMs);
    socket->connectToHost(url.host(), quint16(url.port(80)));
}

void SensorWorker::onceRead()
{
    onceBuffer += onceSocket->readAll();
    const httpReply r = readReply(onceBuffer);
    if (r.bad)
        onceFinished(QNetworkReply::ProtocolFailure, QByteArray(), QStringLiteral("The reply is not HTTP"));
    else if (r.complete)
        onceFinished(QNetworkReply::NoError, r.body, QString());
}

void SensorWorker::onceClosed(const QString &errorText)
{
    onceBuffer += onceSocket->readAll();
    const httpReply r = readReply(onceBuffer);
    if (r.complete)
        onceFinished(QNetworkReply::NoError, r.body, QString());
    else if (r.headed && r.length < 0 && !r.chunked)
        onceFinished(QNetworkReply::NoError, onceBuffer.mid(r.bodyFrom), QString()); // ends with the connection
    else if (r.headed) // a cut chunked body is handed over as nothing
        onceFinished(QNetworkReply::RemoteHostClosedError, r.chunked ? QByteArray() : onceBuffer.mid(r.bodyFrom),
                     QStringLiteral("The connection closed before the whole reply came"));
    else
        onceFinished(QNetworkReply::RemoteHostClosedError, QByteArray(), errorText);
}

void SensorWorker::onceFinished(QNetworkReply::NetworkError err, const QByteArray &body, const QString &errorText)
{
    if (!onceSocket)
        return;
    replyTimer->stop();
    const httpReply r = readReply(onceBuffer);
    dropOnceSocket();
    onceBuffer.clear();
    const QUrl url = onceUrl;
    // A status outside 2xx is an error, as the network manager has it.
    if (err == QNetworkReply::NoError && (r.status < 200 || r.status > 299)) {
        err = errorOfStatus(r.status);
        lastErrorText = QStringLiteral("Error transferring %1 - server replied: %2")
                            .arg(url.toString(), QString::fromLatin1(r.reason));
    } else if (err != QNetworkReply::NoError) {
        lastErrorText = errorText;
    }
    QPointer<SensorWorker> self(this);
    handling = true;
    if (err == QNetworkReply::NoError) {
        emit processReply(body, url);
    } else {
        qDebug().noquote() << errorLogText(err);
        emit processReplyError(body, url);
    }
    if (!self)
        return; // deleted by the client's handler
    handling = false;
    idle = true;
    scheduleDispatch();
}

void SensorWorker::dropOnceSocket()
{
    if (!onceSocket)
        return;
    QTcpSocket *socket = onceSocket;
    onceSocket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
