#ifndef SENSORWORKER_H
#define SENSORWORKER_H

#include <QByteArray>
#include <QNetworkReply>
#include <QPair>
#include <QThread>
#include <QUrl>
#include <QVector>

class QNetworkAccessManager;
class QTcpSocket;
class QTimer;

// The request queue of one sensor: GET and POST requests wait in two queues,
// one request is in flight at a time (waiting POSTs before waiting GETs), and
// every request gets replyTimeoutMs to answer. The worker's own thread runs
// only the dispatch tick; the worker object, its network manager, the reply
// timer and every reply live on the creating (GUI) thread.
//
// A GET whose query holds "clear_index=" reaches the sensor at most once: the
// network manager resends a GET on its own when a kept-alive connection closes
// without a reply, and a second clear would drop samples nobody fetched. Such
// a request leaves over a connection of its own ("Connection: close") and is
// never resent; its outcome comes through the same three signals.
class SensorWorker : public QThread
{
    Q_OBJECT
public:
    explicit SensorWorker(QObject *parent = nullptr);
    ~SensorWorker() override;

    // Return the new length of the queue.
    int queueGetRequest(const QUrl &url);
    int queuePostRequest(const QUrl &url, const QByteArray &body);
    // Waiting requests; the one in flight is not counted.
    int pendingRequests() const;

    // Logs, stops the thread and waits for it. The queues are kept.
    void stopWorker();

    // While held, nothing is sent; the client holds its worker while it waits
    // before its next request.
    void setHeld(bool held);
    bool isHeld() const { return held; }
    bool isIdle() const { return idle; }
    // The URL of the request sent last (in flight, answered or timed out).
    QUrl lastSentUrl() const { return lastUrl; }
    // The network's text for the last reply that failed ("Connection refused", ...).
    QString lastError() const { return lastErrorText; }

    // Test and tuning seams (defaults 1000 and 10). An interval of 0 sends the
    // next request as soon as the worker is idle instead of on the next tick.
    void setReplyTimeoutMs(int ms) { replyTimeoutMs = ms; }
    int getReplyTimeoutMs() const { return replyTimeoutMs; }
    void setDispatchIntervalMs(int ms) { dispatchIntervalMs = ms; }
    int getDispatchIntervalMs() const { return dispatchIntervalMs; }

signals:
    void processReply(QByteArray data, QUrl url);
    void replyTimedOut();
    void processReplyError(QByteArray reply_data, QUrl reply_url);

public slots:
    void replyReceived();
    void replyError(QNetworkReply::NetworkError err);
    void replyTimeout();
    void dispatchQueuedRequests();

protected:
    void run() override;

private:
    void send(const QUrl &url, const QByteArray *postBody);
    void releaseReply();
    void scheduleDispatch();
    // The request that must not be resent: one GET over its own connection.
    void sendOnce(const QUrl &url);
    void onceRead();
    void onceClosed(const QString &errorText);
    // NoError: the reply came whole; a status outside 2xx still makes it an error.
    void onceFinished(QNetworkReply::NetworkError err, const QByteArray &body, const QString &errorText);
    void dropOnceSocket();

    QNetworkAccessManager *networkManager = nullptr;
    QTimer *replyTimer = nullptr;
    QTimer *dispatchTimer = nullptr;
    int replyTimeoutMs = 1000;
    int dispatchIntervalMs = 10;
    bool idle = true;
    QNetworkReply *currentReply = nullptr;
    QTcpSocket *onceSocket = nullptr; // a request sent by sendOnce, in flight
    QByteArray onceBuffer;            // what came of its reply so far
    QUrl onceUrl;
    QVector<QPair<QUrl, QByteArray>> postQueue;
    QVector<QUrl> getQueue;
    QUrl lastUrl;
    QString lastErrorText;

    bool held = false;
    bool handling = false;          // the client is handling a reply
    bool dispatchScheduled = false; // an immediate dispatch is on its way
};

#endif
