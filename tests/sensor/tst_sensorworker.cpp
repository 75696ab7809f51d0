// The request queue against the fake sensor on loopback.
#include "SensorWorker.h"
#include "fakesensor.h"

#include <QPointer>
#include <QtTest>

namespace {

QUrl url(const FakeSensor &fake, const QString &path, const QString &query = QString())
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(fake.host());
    u.setPort(fake.port());
    u.setPath(QLatin1Char('/') + path);
    u.setQuery(query.isNull() ? QStringLiteral("") : query);
    return u;
}

struct recorder
{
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
        fake.clearFaults();
        fake.clearRequests();
    }
    void postsFirstOneInFlight();
    void outcomes_data();
    void outcomes();
    void lateAnswerNeverDelivered();
    void heldWorkerSendsNothing();
    void sendsAfterStartWithoutTick();
    void deletedWhileHandlingReply();

private:
    FakeSensor fake;
};

void tst_sensorworker::postsFirstOneInFlight()
{
    SensorWorker w;
    recorder rec(&w);
    // Queued while stopped: nothing leaves until the worker runs.
    QCOMPARE(w.queueGetRequest(url(fake, "service/info.cgi")), 1);
    QCOMPARE(w.queueGetRequest(url(fake, "service/status.cgi")), 2);
    QCOMPARE(w.queuePostRequest(url(fake, "service/config.cgi"), "{\"refresh_rate\":100}"), 1);
    QCOMPARE(w.queuePostRequest(url(fake, "service/eventtrigger.cgi"), "{\r\n\"trigger\":\"SNAP\"\r\n}"), 2);
    QCOMPARE(w.pendingRequests(), 4);
    QTest::qWait(50);
    QVERIFY(fake.requests().isEmpty());

    w.start(QThread::InheritPriority);
    QTRY_COMPARE(rec.replies.count(), 4);
    QCOMPARE(w.pendingRequests(), 0);
    QVERIFY(w.isIdle());
    QStringList order;
    for (const auto &r : fake.requests())
        order << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
    QCOMPARE(order, QStringList({"POST service/config.cgi", "POST service/eventtrigger.cgi",
                                 "GET service/info.cgi", "GET service/status.cgi"}));
    QCOMPARE(fake.maxConcurrentRequests(), 1);
    const auto &post = fake.requests().at(1);
    QCOMPARE(post.headers.value("content-type"), QByteArray("application/json"));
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

void tst_sensorworker::outcomes_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("timeouts");
    QTest::newRow("answer") << int(FakeSensor::NoFault) << 1 << 0 << 0;
    QTest::newRow("truncated body") << int(FakeSensor::Truncated) << 1 << 0 << 0;
    QTest::newRow("http 404") << int(FakeSensor::HttpError404) << 0 << 1 << 0;
    QTest::newRow("http 500") << int(FakeSensor::HttpError500) << 0 << 1 << 0;
    QTest::newRow("connection reset") << int(FakeSensor::Reset) << 0 << 1 << 0;
    QTest::newRow("no answer") << int(FakeSensor::NeverAnswer) << 0 << 0 << 1;
}

void tst_sensorworker::outcomes()
{
    QFETCH(int, fault);
    QFETCH(int, replies);
    QFETCH(int, errors);
    QFETCH(int, timeouts);
    SensorWorker w;
    w.setReplyTimeoutMs(300);
    recorder rec(&w);
    w.start();
    fake.injectFault(FakeSensor::Fault(fault), QStringLiteral("frame"));
    w.queueGetRequest(url(fake, "service/frame.cgi"));
    QTRY_COMPARE(rec.total(), 1);
    QTest::qWait(400); // nothing more arrives for the same request
    QCOMPARE(rec.replies.count(), replies);
    QCOMPARE(rec.errors.count(), errors);
    QCOMPARE(rec.timeouts.count(), timeouts);
    if (errors)
        QVERIFY(rec.errors.first().at(1).toUrl().path().endsWith(QLatin1String("frame.cgi")));

    // The worker stays usable.
    w.queueGetRequest(url(fake, "service/info.cgi"));
    QTRY_COMPARE(rec.replies.count(), replies + 1);
    QVERIFY(rec.replies.last().at(0).toByteArray().contains("serial_number"));
}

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

void tst_sensorworker::deletedWhileHandlingReply()
{
    // The owner of a worker may delete it from inside the reply hand-over.
    for (int kind = 0; kind < 2; ++kind) {
        QPointer<QObject> owner = new QObject;
        auto *w = new SensorWorker(owner);
        QObject::connect(w, &SensorWorker::processReply, owner, [&owner]() { delete owner; });
        QObject::connect(w, &SensorWorker::processReplyError, owner, [&owner]() { delete owner; });
        w->start();
        if (kind == 1)
            fake.injectFault(FakeSensor::HttpError500, QStringLiteral("info"));
        w->queueGetRequest(url(fake, "service/info.cgi"));
        QTRY_VERIFY(owner.isNull());
        QTest::qWait(30); // deferred deletions run
    }
}

QTEST_GUILESS_MAIN(tst_sensorworker)
#include "tst_sensorworker.moc"
