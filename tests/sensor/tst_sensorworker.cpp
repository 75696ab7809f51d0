// The request queue against the fake sensor on loopback.
#include "SensorWorker.h"
#include "Webservice.h"
#include "fakesensor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Builds the address of a service on the fake sensor. Tests build the same address a second time
// and compare it with the one handed over beside a reply, so equal arguments have to give equal
// URLs.
QUrl url(const FakeSensor &fake, const QString &path, const QString &query = QString())
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(fake.host());
    u.setPort(fake.port());
    u.setPath(QLatin1Char('/') + path);
    // QUrl tells a query that is null, which leaves out the question mark, from one that is set. A
    // null argument is therefore replaced before it is passed on: postsFirstOneInFlight expects
    // the question mark on a request without a query.
    u.setQuery(query.isNull() ? QStringLiteral("") : query);
    return u;
}

// Counts the three ways a request can end. Create it before the first request leaves, since a spy
// records only what is emitted after it is connected. In the reply and error spies, argument 0 is
// the body and argument 1 the URL.
struct recorder
{
    // The SIGNAL strings are matched at run time. If a signature changes in the worker and not
    // here, this still compiles, but the spy stays empty and the waits on it run out.
    explicit recorder(SensorWorker *w)
        : replies(w, SIGNAL(processReply(QByteArray, QUrl))),
          errors(w, SIGNAL(processReplyError(QByteArray, QUrl))),
          timeouts(w, SIGNAL(replyTimedOut()))
    {
    }
    int total() const { return replies.count() + errors.count() + timeouts.count(); }
    QSignalSpy replies, errors, timeouts;
};

} // namespace

class tst_sensorworker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(fake.start()); }
    void init()
    {
        // The fake sensor is shared by all tests, and only its faults and request log are reset
        // here. The slow delay or backlog one test sets is still there for the next.
        fake.clearFaults();
        fake.clearRequests();
    }
    void postsFirstOneInFlight();
    void outcomes_data();
    void outcomes();
    void refused_data();
    void refused();
    void clearReplyFraming_data();
    void clearReplyFraming();
    void wholeLongReply();
    void clearAppliedOnce();
    void lateAnswerNeverDelivered();
    void heldWorkerSendsNothing();
    void sendsAfterStartWithoutTick();
    void deletedWhileHandlingReply();

private:
    FakeSensor fake;
};

// Queues two GETs and then two POSTs on a stopped worker and reads the order of arrival from the
// fake sensor's log. The second half covers a request queued while idle and one queued after a
// stop.
void tst_sensorworker::postsFirstOneInFlight()
{
    SensorWorker w;
    recorder rec(&w);
    // Queued while stopped: nothing leaves until the worker runs.
    QCOMPARE(w.queueGetRequest(url(fake, "service/info.cgi")), 1);
    // The number returned counts the requests of the same kind: the GETs give 1 and 2, and the
    // POSTs after them start at 1 again. pendingRequests() adds both kinds up to 4.
    QCOMPARE(w.queueGetRequest(url(fake, "service/status.cgi")), 2);
    QCOMPARE(w.queuePostRequest(url(fake, "service/config.cgi"), "{\"refresh_rate\":100}"), 1);
    QCOMPARE(w.queuePostRequest(url(fake, "service/eventtrigger.cgi"), "{\r\n\"trigger\":\"SNAP\"\r\n}"), 2);
    QCOMPARE(w.pendingRequests(), 4);
    // The wait runs the event loop, so a request sent too early would have time to reach the log.
    QTest::qWait(50);
    QVERIFY(fake.requests().isEmpty());

    w.start(QThread::InheritPriority);
    QTRY_COMPARE(rec.replies.count(), 4);
    QCOMPARE(w.pendingRequests(), 0);
    QVERIFY(w.isIdle());
    QStringList order;
    for (const auto &r : fake.requests())
        order << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
    // The POSTs were queued last but arrive first, and within each kind the order of queueing is
    // kept.
    QCOMPARE(order, QStringList({"POST service/config.cgi", "POST service/eventtrigger.cgi",
                                 "GET service/info.cgi", "GET service/status.cgi"}));
    QCOMPARE(fake.maxConcurrentRequests(), 1);
    const auto &post = fake.requests().at(1);
    QCOMPARE(post.headers.value("content-type"), QByteArray("application/json"));
    // The body is 22 bytes: two braces, two line ends of 2 bytes each, 9 for the quoted name, 1
    // for the colon and 6 for the quoted value.
    QCOMPARE(post.headers.value("content-length"), QByteArray("22"));
    QCOMPARE(post.body, QByteArray("{\r\n\"trigger\":\"SNAP\"\r\n}"));
    QVERIFY(fake.requests().at(2).hadQuestionMark);

    // A request queued on an idle worker leaves on the next tick (its reply may
    // already be back by the time the queue is looked at).
    w.queueGetRequest(url(fake, "service/frame.cgi"));
    QTRY_COMPARE(w.pendingRequests(), 0);
    QTRY_COMPARE(rec.replies.count(), 5);
    QCOMPARE(fake.maxConcurrentRequests(), 1);

    // Stopped again: the queue is kept and sent after the next start.
    w.stopWorker();
    w.queueGetRequest(url(fake, "service/frame.cgi", "clear_index=3"));
    QTest::qWait(50);
    QCOMPARE(rec.total(), 5);
    w.start();
    QTRY_COMPARE(rec.replies.count(), 6);
    QCOMPARE(rec.replies.last().at(1).toUrl().query(), QStringLiteral("clear_index=3"));
}

// In each row exactly one of the reply, error and timeout columns is 1, because a request has a
// single outcome. The rows run without and with a clear, as the two take different paths through
// the worker.
void tst_sensorworker::outcomes_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<int>("applied"); // clears the sensor applied

    // A "clear_index" leaves over a connection of its own, never to be resent.
    const QString plain;
    const QString clear = QStringLiteral("clear_index=0");
    QTest::newRow("answer") << plain << int(FakeSensor::NoFault) << 1 << 0 << 0 << 0;
    // A truncated body is expected as a reply, not an error, so whoever receives processReply has
    // to check the content itself.
    QTest::newRow("truncated body") << plain << int(FakeSensor::Truncated) << 1 << 0 << 0 << 0;
    QTest::newRow("http 404") << plain << int(FakeSensor::HttpError404) << 0 << 1 << 0 << 0;
    QTest::newRow("http 500") << plain << int(FakeSensor::HttpError500) << 0 << 1 << 0 << 0;
    QTest::newRow("connection reset") << plain << int(FakeSensor::Reset) << 0 << 1 << 0 << 0;
    QTest::newRow("no answer") << plain << int(FakeSensor::NeverAnswer) << 0 << 0 << 1 << 0;
    QTest::newRow("clear: answer") << clear << int(FakeSensor::NoFault) << 1 << 0 << 0 << 1;
    QTest::newRow("clear: truncated body") << clear << int(FakeSensor::Truncated) << 1 << 0 << 0 << 1;
    QTest::newRow("clear: http 404") << clear << int(FakeSensor::HttpError404) << 0 << 1 << 0 << 0;
    QTest::newRow("clear: http 500") << clear << int(FakeSensor::HttpError500) << 0 << 1 << 0 << 0;
    QTest::newRow("clear: connection reset") << clear << int(FakeSensor::Reset) << 0 << 1 << 0 << 0;
    QTest::newRow("clear: closed unanswered") << clear << int(FakeSensor::Close) << 0 << 1 << 0 << 0;
    // The one row with both an error and an applied clear: a reported failure does not prove that
    // the sensor kept its data.
    QTest::newRow("clear: served, closed unanswered") << clear << int(FakeSensor::ServeThenClose) << 0 << 1 << 0 << 1;
    QTest::newRow("clear: no answer") << clear << int(FakeSensor::NeverAnswer) << 0 << 0 << 1 << 0;
}

// Sends one request under the row's fault, checks its single outcome and the clears applied, then
// sends a second request to show that the worker goes on.
void tst_sensorworker::outcomes()
{
    QFETCH(QString, query);
    QFETCH(int, fault);
    QFETCH(int, replies);
    QFETCH(int, errors);
    QFETCH(int, timeouts);
    QFETCH(int, applied);
    SensorWorker w;
    w.setReplyTimeoutMs(300);
    recorder rec(&w);
    w.start();
    const int appliedBefore = fake.clearsApplied();
    // The fault is tied to the frame request, so the info request at the end is not meant to meet
    // it.
    fake.injectFault(FakeSensor::Fault(fault), QStringLiteral("frame"));
    w.queueGetRequest(url(fake, "service/frame.cgi", query));
    QTRY_COMPARE(rec.total(), 1);
    // The wait is longer than the 300 ms reply timeout, so a timeout wrongly left running after a
    // reply or an error would show up as a second outcome.
    QTest::qWait(400); // nothing more arrives for the same request
    QCOMPARE(rec.replies.count(), replies);
    QCOMPARE(rec.errors.count(), errors);
    QCOMPARE(rec.timeouts.count(), timeouts);
    QCOMPARE(fake.clearsApplied() - appliedBefore, applied);
    const QSignalSpy &outcome = replies ? rec.replies : rec.errors;
    // A timeout carries neither body nor URL, so those rows have nothing to compare here.
    if (replies || errors) {
        QCOMPARE(outcome.first().at(1).toUrl(), url(fake, "service/frame.cgi", query));
        QCOMPARE(w.lastSentUrl(), url(fake, "service/frame.cgi", query));
    }
    if (errors)
        QVERIFY(!w.lastError().isEmpty());
    if (fault == FakeSensor::NoFault) {
        const QJsonObject frame = QJsonDocument::fromJson(rec.replies.first().at(0).toByteArray()).object();
        QVERIFY(frame.contains(QStringLiteral("number_of_events")));
    }
    if (fault == FakeSensor::HttpError404)
        QCOMPARE(rec.errors.first().at(0).toByteArray(), FakeSensor::notFoundPage());

    // The worker stays usable.
    w.queueGetRequest(url(fake, "service/info.cgi"));
    // A row that already had a reply now has two, the others have their first.
    QTRY_COMPARE(rec.replies.count(), replies + 1);
    QVERIFY(rec.replies.last().at(0).toByteArray().contains("serial_number"));
}

void tst_sensorworker::refused_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("plain") << QString();
    QTest::newRow("clear") << QStringLiteral("clear_index=0");
}

void tst_sensorworker::refused()
{
    QFETCH(QString, query);
    // The system picks a free port for the probe, and the end of the block closes it again. That
    // leaves a port number on which the probe no longer listens, so connecting is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    SensorWorker w;
    recorder rec(&w);
    w.start();
    QUrl target = url(fake, "service/frame.cgi", query);
    target.setPort(closedPort);
    w.queueGetRequest(target);
    QTRY_COMPARE_WITH_TIMEOUT(rec.errors.count(), 1, 5000);
    QCOMPARE(rec.errors.first().at(1).toUrl(), target);
    QVERIFY2(w.lastError().contains(QLatin1String("refused")), qPrintable(w.lastError()));
    // Nothing more arrives for the refused request: the next one is answered
    // with nothing before it.
    w.queueGetRequest(url(fake, "service/info.cgi"));
    QTRY_COMPARE_WITH_TIMEOUT(rec.replies.count(), 1, 5000);
    QCOMPARE(rec.total(), 2);
}

// Where the server does not close, the worker has to find the end of the reply from the header or
// the last chunk. Waiting for the connection to close would end in the timeout that
// clearReplyFraming rules out.
void tst_sensorworker::clearReplyFraming_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close"); // the server closes after answering
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false << true
                            << QByteArray("hello");
    QTest::newRow("length, closed") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << true
                                    << true << QByteArray("hello");
    // A chunk of 3 bytes gives "hel", one of 2 bytes gives "lo", and the chunk of size 0 ends the
    // body: "hello". The ";x=1" after the second size is a chunk extension and must not reach the
    // body.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "3\r\nhel\r\n2;x=1\r\nlo\r\n0\r\n\r\n")
                             << false << true << QByteArray("hello");
    // With neither a length nor chunks, only the close marks the end, so here closing means
    // success.
    QTest::newRow("until closed") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello") << true
                                  << true << QByteArray("hello");
    // The 100 answer is only interim and has to be skipped. Taken as the reply, it would end the
    // request before the 200 with its body.
    QTest::newRow("interim answer first") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n"
                                                        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                          << false << true << QByteArray("hello");
    // Nine bytes are announced and five arrive. The request fails, yet the five bytes are handed
    // over with the error.
    QTest::newRow("closed before its length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello")
                                              << true << false << QByteArray("hello");
    // Unlike the short reply with a length, an unfinished chunked one hands over nothing, not even
    // the "hel" that was complete.
    QTest::newRow("closed before the last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n") << true << false
        << QByteArray();
    QTest::newRow("closed inside the header") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true << false
                                              << QByteArray();
    QTest::newRow("status 404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!") << false
                                << false << QByteArray("nope!");
    QTest::newRow("not http") << QByteArray("hello world\r\n\r\n") << true << false << QByteArray();
}

void tst_sensorworker::clearReplyFraming()
{
    // How the reply to a clear is read, from a server that answers one request
    // with the given bytes.
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    QFETCH(bool, ok);
    QFETCH(QByteArray, body);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    connect(&server, &QTcpServer::newConnection, &server, [&]() {
        QTcpSocket *s = server.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, s, [&, s]() {
            // The header may arrive in several pieces, so they are collected until the blank line
            // that ends it, and only then is the answer written.
            request += s->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            s->write(answer);
            // disconnectFromHost() sends what is still waiting to be written before it closes, so
            // the whole answer goes out first.
            if (close)
                s->disconnectFromHost();
        });
    });
    SensorWorker w;
    w.setReplyTimeoutMs(3000);
    recorder rec(&w);
    w.start();
    QUrl target = url(fake, "service/frame.cgi", QStringLiteral("clear_index=7"));
    target.setPort(server.serverPort());
    w.queueGetRequest(target);
    QTRY_COMPARE(rec.total(), 1);
    QCOMPARE(rec.timeouts.count(), 0);
    const QSignalSpy &outcome = ok ? rec.replies : rec.errors;
    QCOMPARE(outcome.count(), 1);
    QCOMPARE(outcome.first().at(0).toByteArray(), body);
    QCOMPARE(outcome.first().at(1).toUrl(), target);
    QVERIFY(request.startsWith("GET /service/frame.cgi?clear_index=7 HTTP/1.1\r\n"));
    // The clear asks for its connection to be closed afterwards, so it leaves none behind for a
    // later request to reuse.
    QVERIFY(request.contains("\r\nConnection: close\r\n"));
    QVERIFY(request.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.serverPort()) + "\r\n"));
}

void tst_sensorworker::wholeLongReply()
{
    // A reply of many segments arrives whole over either path.
    SensorWorker w;
    recorder rec(&w);
    w.start();
    // No samples may be added between the two requests, or their replies could not be compared
    // byte for byte. The backlog of 1200 is more than the limit of 1000, so the slice is full.
    fake.setLive(false);
    fake.setBacklog(1200);
    const QString slice = QStringLiteral("index=0&limit=1000");
    w.queueGetRequest(url(fake, "service/pulsedata.cgi", slice));
    w.queueGetRequest(url(fake, "service/pulsedata.cgi", slice + QStringLiteral("&clear_index=0")));
    QTRY_COMPARE(rec.replies.count(), 2);
    fake.setLive(true);
    const QByteArray plain = rec.replies.at(0).at(0).toByteArray();
    const QByteArray once = rec.replies.at(1).at(0).toByteArray();
    QVERIFY(plain.size() > 100000);
    QCOMPARE(once, plain);
    QVector<DataTransaction> records;
    // Two replies cut at the same place would also be equal. Parsing all 1000 records shows that
    // they are complete.
    QVERIFY(sensorData::parseRecords(once, 0, records));
    QCOMPARE(records.size(), 1000);
}

void tst_sensorworker::clearAppliedOnce()
{
    // The sensor applies a clear and closes the kept-alive connection without
    // answering: the clear is never sent again, and the worker reports a failure.
    SensorWorker w;
    w.setReplyTimeoutMs(1000);
    recorder rec(&w);
    w.start();
    w.queueGetRequest(url(fake, "service/frame.cgi"));
    QTRY_COMPARE(rec.replies.count(), 1);
    // The plain request leaves an open connection behind. An HTTP client may quietly resend a GET
    // when a reused connection closes without an answer, and for a clear that must not happen.
    QTRY_COMPARE(fake.openConnections(), 1); // kept alive

    const int appliedBefore = fake.clearsApplied();
    fake.injectFault(FakeSensor::ServeThenClose, QStringLiteral("clear_index"));
    w.queueGetRequest(url(fake, "service/frame.cgi", QStringLiteral("clear_index=4")));
    QTRY_COMPARE_WITH_TIMEOUT(rec.total(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fake.clearsApplied() - appliedBefore, 1, 5000);
    QCOMPARE(rec.replies.count(), 1);
    // Either kind of failure will do, but there has to be exactly one. With the first reply, that
    // makes the total of 2 awaited above.
    QCOMPARE(rec.errors.count() + rec.timeouts.count(), 1);
    // No second clear arrives: the request after it is answered with only
    // the one applied.
    w.queueGetRequest(url(fake, "service/frame.cgi"));
    QTRY_COMPARE_WITH_TIMEOUT(rec.replies.count(), 2, 5000);
    QCOMPARE(fake.clearsApplied() - appliedBefore, 1);
    QCOMPARE(rec.total(), 3);
    int clears = 0;
    for (const auto &r : fake.requests())
        clears += r.query.contains(QLatin1String("clear_index")) ? 1 : 0;
    // Counts the clears that arrived, not those applied, so a repeat the sensor did not act on
    // would be noticed too.
    QCOMPARE(clears, 1);
}

// The worker gives up after 150 ms while the answer takes 400 ms. The 500 ms wait after the
// timeout reaches well past the moment the answer is due, and the total must still be 1.
void tst_sensorworker::lateAnswerNeverDelivered()
{
    SensorWorker w;
    w.setReplyTimeoutMs(150);
    recorder rec(&w);
    w.start();
    fake.setSlowDelayMs(400);
    fake.injectFault(FakeSensor::Slow, QStringLiteral("status"));
    w.queueGetRequest(url(fake, "service/status.cgi"));
    QTRY_COMPARE(rec.timeouts.count(), 1);
    QVERIFY(w.isIdle());
    QTest::qWait(500);
    QCOMPARE(rec.total(), 1);
}

// A held worker is running but sends nothing. The request stays queued and leaves once the hold
// ends, without being queued again.
void tst_sensorworker::heldWorkerSendsNothing()
{
    SensorWorker w;
    recorder rec(&w);
    w.start();
    w.setHeld(true);
    w.queueGetRequest(url(fake, "service/info.cgi"));
    QTest::qWait(80);
    QVERIFY(fake.requests().isEmpty());
    w.setHeld(false);
    QTRY_COMPARE(rec.replies.count(), 1);
}

void tst_sensorworker::sendsAfterStartWithoutTick()
{
    // With the tick switched off, what waits while stopped still leaves on start.
    SensorWorker w;
    // An interval of 0 switches the tick off, so start() itself has to set the queue going. The
    // second round checks the same for a worker that has already run and been stopped.
    w.setDispatchIntervalMs(0);
    recorder rec(&w);
    for (int round = 1; round <= 2; ++round) {
        w.queueGetRequest(url(fake, "service/info.cgi"));
        QTest::qWait(30);
        QCOMPARE(rec.total(), round - 1);
        w.start();
        QTRY_COMPARE(rec.replies.count(), round);
        w.stopWorker();
    }
}

// Kinds 0 and 1 are a plain reply and a plain error, 2 and 3 the same for a clear. The worker is a
// child of the owner, so deleting the owner destroys the worker while it is still emitting. After
// either signal the worker must not touch its own members unless it knows it still exists.
void tst_sensorworker::deletedWhileHandlingReply()
{
    // The owner of a worker may delete it from inside the reply hand-over.
    for (int kind = 0; kind < 4; ++kind) {
        // QPointer becomes null when the object is deleted, which is how the loop sees that the
        // handler has run.
        QPointer<QObject> owner = new QObject;
        auto *w = new SensorWorker(owner);
        QObject::connect(w, &SensorWorker::processReply, owner, [&owner]() { delete owner; });
        QObject::connect(w, &SensorWorker::processReplyError, owner, [&owner]() { delete owner; });
        w->start();
        if (kind % 2 == 1)
            fake.injectFault(FakeSensor::HttpError500, QStringLiteral("info"));
        // Kinds 2 and 3 go the way of a clear.
        w->queueGetRequest(url(fake, "service/info.cgi", kind >= 2 ? QStringLiteral("clear_index=0") : QString()));
        QTRY_VERIFY(owner.isNull());
        QTest::qWait(30); // deferred deletions run
    }
}

QTEST_GUILESS_MAIN(tst_sensorworker)
#include "tst_sensorworker.moc"
