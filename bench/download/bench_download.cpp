// The sensor client downloading a backlog from the fake sensor, against a bare
// QNetworkAccessManager loop sending the same requests one at a time to the
// same kind of fake. Prints the figures and, last, "ratio: X" (client request
// rate / bare request rate).
//
//   bench_download [points]      (default 100000)
#include "arcSensor.h"
#include "corvaneData.h"
#include "fakesensor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

struct figures
{
    int requests = 0;
    qint64 ms = 0;
    qint64 points = 0;
    double rate() const { return ms > 0 ? requests * 1000.0 / ms : 0; }
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The client with a store attached, from its first request to the
// acknowledgement of the whole backlog. Returns the URLs it sent.
figures runClient(qint64 points, int dispatchIntervalMs, QList<QUrl> *urls)
{
    FakeSensor fake;
    fake.setLive(false);
    fake.setEventPattern(0);
    fake.setBacklog(points);
    fake.start();
    QTemporaryDir dir;
    corvaneData store(dir.path(), fake.serial(), QStringLiteral("Chamber"), fake.host(),
                      QString::number(fake.port()));
    arcSensor sensor(fake.host(), fake.port());
    sensor.setDispatchIntervalMs(dispatchIntervalMs);
    QObject::connect(&sensor, &arcSensor::statusUpdate, &sensor, [&](const QString &s) {
        if (s == QLatin1String("Connected") && !sensor.getDataStore())
            sensor.setDataStore(&store);
    });
    QElapsedTimer clock;
    clock.start();
    sensor.connectToSensor();
    figures f;
    if (!waitFor([&]() { return fake.acknowledgedSamples().size() >= points; }, 600000)) {
        std::fprintf(stderr, "client did not finish\n");
        return f;
    }
    f.ms = clock.elapsed();
    f.requests = fake.requests().size();
    QVector<DataTransaction> stored;
    store.getDataInInterval(0, ~quint64(0), stored);
    f.points = stored.size();
    if (urls) {
        for (const auto &r : fake.requests()) {
            QUrl u;
            u.setScheme(QStringLiteral("http"));
            u.setHost(fake.host());
            u.setPort(fake.port());
            u.setPath(QLatin1Char('/') + r.path);
            u.setQuery(r.query.isNull() ? QStringLiteral("") : r.query);
            urls->append(u);
        }
    }
    sensor.closeConnection();
    return f;
}

// The same requests, one at a time, nothing done with the replies.
figures runBare(qint64 points, const QList<QUrl> &recorded)
{
    FakeSensor fake;
    fake.setLive(false);
    fake.setEventPattern(0);
    fake.setBacklog(points);
    fake.start();
    QList<QUrl> urls;
    for (QUrl u : recorded) {
        u.setPort(fake.port());
        urls.append(u);
    }
    QNetworkAccessManager nam;
    int next = 0;
    qint64 bytes = 0;
    bool finished = false;
    std::function<void()> sendNext = [&]() {
        if (next >= urls.size()) {
            finished = true;
            return;
        }
        QNetworkReply *reply = nam.get(QNetworkRequest(urls[next++]));
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply]() {
            bytes += reply->readAll().size();
            reply->deleteLater();
            sendNext();
        });
    };
    QElapsedTimer clock;
    clock.start();
    sendNext();
    waitFor([&]() { return finished; }, 600000);
    figures f;
    f.ms = clock.elapsed();
    f.requests = urls.size();
    f.points = fake.acknowledgedSamples().size();
    return f;
}

void print(const char *name, const figures &f)
{
    std::printf("%-44s %6d requests %8lld ms %9.1f requests/s %10.0f points/s (%lld points)\n", name, f.requests,
                static_cast<long long>(f.ms), f.rate(), f.ms > 0 ? f.points * 1000.0 / f.ms : 0.0,
                static_cast<long long>(f.points));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    const qint64 points = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;

    QList<QUrl> urls;
    const figures client = runClient(points, 0, &urls);
    const figures bare = runBare(points, urls);
    // With the standard 10 ms dispatch tick the rate is bound by the tick; a
    // tenth of the backlog shows it.
    const figures ticked = runClient(qMax<qint64>(points / 10, 100), 10, nullptr);

    std::printf("backlog: %lld points\n", static_cast<long long>(points));
    print("client, next request as soon as idle", client);
    print("bare QNetworkAccessManager loop", bare);
    print("client, standard 10 ms dispatch tick", ticked);
    std::printf("tick-bound ratio (10 ms tick / bare): %.3f\n", bare.rate() > 0 ? ticked.rate() / bare.rate() : 0.0);
    std::printf("ratio: %.3f\n", bare.rate() > 0 ? client.rate() / bare.rate() : 0.0);
    return client.points == points ? 0 : 1;
}
