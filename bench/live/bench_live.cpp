// The CPU cost of connected sensors in the live view.
//
// N fake sensors (default 4) make samples at 10 Hz, all in one long RF-on run.
// Two child processes of this program talk to them in turn, each for the same
// time (default 30 s):
//
//  program  the session view (SessionForm) on a session with one store per
//           sensor, shown (offscreen) in the live view with auto-scrolling and
//           every sensor connected through the view's own "connect all": the
//           real clients, stores, saving thread, tiles and live plot. The
//           stores already hold the first minutes of the current run (default
//           5), recorded before the sensors' start, so the live window shows
//           a run in progress (3000 samples a sensor and growing), as it does
//           on a tool, not an empty plot.
//  bare     one QNetworkAccessManager per sensor replaying the program's own
//           requests: the same URLs (and bodies) in the same order, each sent
//           at the same time after the start as the program sent it, or as
//           soon as the reply before it came when that is later (one request
//           in flight per sensor, like the client); every reply is read and
//           dropped. So the bare loop sends the protocol's request mix at the
//           program's rate: frame polls as fast as the sensor answers (on the
//           client's 10 ms tick), the event and data downloads, the
//           clear-index frames and the status reads, and does nothing else.
//
// The fakes run in this (parent) process, so their own cost counts on neither
// side. Each child measures its CPU time (getrusage RUSAGE_SELF: user + system
// of all its threads) over its measured stretch only: the program from the
// moment every sensor is connected and has delivered data until the time is
// up, the bare loop from its first request until its last reply; start-up and
// tear-down count on neither side. The fakes of the bare run are started as
// long before its first request as the program's were before its stretch, so
// both sides meet sensors of the same age with the same data waiting.
//
// Prints both CPU times with the request counts and, last, "ratio: X" =
// program CPU / bare CPU.
//
//   bench_live [seconds] [sensors] [minutes of the run before]   (defaults 30, 4, 5)
//   BENCH_LIVE_WRAP="valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.out" bench_live
//       runs the program child under the given command (for profiling).
#include "SessionForm.h"
#include "arcDataSession.h"
#include "arcPlotDisplay.h"
#include "arcSensor.h"
#include "corvaneData.h"
#include "dataObjectWidget.h"
#include "fakesensor.h"
#include "timeplot/timeplottestutil.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

QString serialOf(int i)
{
    return QStringLiteral("KX507-0001-T-%1").arg(i + 1, 3, 10, QLatin1Char('0'));
}

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

// One request as the fake saw it.
struct logged
{
    int sensor = 0;
    qint64 atMs = 0; // after the start of the measured stretch
    QByteArray method;
    QString path;
    QString query;
    bool hadQuestionMark = false;
    QByteArray body;
};

QDataStream &operator<<(QDataStream &s, const logged &r)
{
    return s << r.sensor << r.atMs << r.method << r.path << r.query << r.hadQuestionMark << r.body;
}

QDataStream &operator>>(QDataStream &s, logged &r)
{
    return s >> r.sensor >> r.atMs >> r.method >> r.path >> r.query >> r.hadQuestionMark >> r.body;
}

// ------------------------------------------------------------ the run and the program child

// One step of two hours: RF stays on for the whole measurement.
const QVector<FakeSensor::RecipeStep> longRun = {{QStringLiteral("Run"), 7200, 13560000}};

QByteArray longRunJson()
{
    QJsonObject step;
    step.insert(QStringLiteral("step_name"), longRun[0].name);
    step.insert(QStringLiteral("duration"), longRun[0].durationS);
    step.insert(QStringLiteral("frequency"), longRun[0].frequencyHz);
    step.insert(QStringLiteral("rfonoff_switch_time"), 3000);
    step.insert(QStringLiteral("noise_filter_lenght"), 32);
    QJsonObject r;
    r.insert(QStringLiteral("recipe_name"), QStringLiteral("LongRun"));
    r.insert(QStringLiteral("number_of_steps"), 1);
    r.insert(QStringLiteral("step_01"), step);
    return QJsonDocument(r).toJson();
}

// A sample as the client reads it from the fake's data reply.
DataTransaction recordOf(const FakeSensor::Sample &s, quint64 timeUs)
{
    return DataTransaction(timeUs, s.voltage, s.currentIr, s.currentIi, qint32(s.globalId), s.pulsePeriod,
                           s.slot1OnTime, s.slot1[0], s.slot1[1], s.slot1[2], s.slot1[3], s.slot1[4], s.slot1[5],
                           s.slot2OnTime, s.slot2[0], s.slot2[1], s.slot2[2], s.slot2[3], s.slot2[4], s.slot2[5],
                           s.counters[0], s.counters[1], s.counters[2], s.counters[3], s.counters[4], s.counters[5],
                           s.counters[6], s.counters[7], s.counters[8], s.counters[9], 0.0);
}


int runProgram(const QStringList &ports, int seconds, const QString &folder, int historyMinutes, qint64 bootMs)
{
    const int n = ports.size();
    const QString index = folder + QStringLiteral("/index.corvane_session");
    // The session holds the sensors' current run from historyMinutes before they
    // started: the live window shows all of it.
    auto *session = new arcDataSession();
    if (!session->saveSession(folder, index, QString()))
        return 2;
    Recipe recipe;
    if (!recipe.fromJSON(longRunJson()))
        return 2;
    const qint64 history = qint64(historyMinutes) * 600;
    const quint64 historyEnd = quint64(bootMs - 1100) * 1000;
    for (int i = 0; i < n; ++i) {
        corvaneData *store = session->addSensor(serialOf(i), QStringLiteral("Chamber%1").arg(i),
                                                QStringLiteral("127.0.0.1"), ports.at(i));
        if (!store)
            return 2;
        store->setRecipe(recipe, false);
        QVector<DataTransaction> samples;
        for (qint64 k = 0; k < history; ++k)
            samples.append(recordOf(FakeSensor::sampleFor(k, 1000000, longRun, 50),
                                    historyEnd - quint64(history - k) * 100000));
        if (!samples.isEmpty() && !store->addData(samples))
            return 2;
    }
    if (!session->save())
        return 2;

    auto form = std::make_unique<SessionForm>();
    std::unique_ptr<arcDataSession> placeholder(form->getDataSession());
    form->resize(1600, 1000);
    form->show();
    form->setDataSession(session);
    form->setDisplayMode(liveView);

    QSet<QObject *> delivered;
    for (dataObjectWidget *tile : form->getSensorWidgets()) {
        arcSensor *sensor = tile->getSensor();
        QObject::connect(sensor, &arcSensor::dataUpdated, sensor,
                         [&delivered, sensor]() { delivered.insert(sensor); });
    }
    auto *connectAll = form->findChild<QPushButton *>(QStringLiteral("connectAll"));
    if (!connectAll)
        return 4;
    connectAll->click();
    waitUntil([&]() { return delivered.size() == n; }, 120000);
    if (delivered.size() != n) {
        std::fprintf(stderr, "only %d of %d sensors delivered data\n", int(delivered.size()), n);
        return 5;
    }

    say("mark");
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    const double used = cpuSeconds() - before;
    QByteArray points;
    for (int i = 0; i < n; ++i)
        points += ' ' + QByteArray::number(timeplot::shownCurveSize(*form->getPlotDisplay(), serialOf(i)));
    say("points" + points);
    say("end " + QByteArray::number(used, 'f', 3) + ' ' + QByteArray::number(wall.elapsed()));

    for (dataObjectWidget *tile : form->getSensorWidgets())
        tile->disconnectSensor();
    form.reset();
    delete session;
    return 0;
}

// ------------------------------------------------------------ bare child

int runBare(const QStringList &ports, const QString &logPath)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    QDataStream in(&file);
    QVector<logged> all;
    in >> all;
    const int n = ports.size();
    struct lane
    {
        std::unique_ptr<QNetworkAccessManager> nam;
        QVector<logged> requests;
        int next = 0;
        QTimer timer;
    };
    std::vector<std::unique_ptr<lane>> lanes;
    for (int i = 0; i < n; ++i) {
        lanes.push_back(std::make_unique<lane>());
        lanes.back()->nam = std::make_unique<QNetworkAccessManager>();
        lanes.back()->timer.setSingleShot(true);
        lanes.back()->timer.setTimerType(Qt::PreciseTimer);
    }
    for (const logged &r : qAsConst(all)) {
        if (r.sensor >= 0 && r.sensor < n)
            lanes[size_t(r.sensor)]->requests.append(r);
    }
    QVector<QUrl> base;
    for (const QString &port : ports)
        base.append(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));

    QElapsedTimer clock;
    int open = n;
    std::function<void(lane *, const QUrl &)> sendNext;
    auto send = [&](lane *l, const QUrl &host) {
        const logged &r = l->requests.at(l->next++);
        QUrl url = host;
        url.setPath(QLatin1Char('/') + r.path);
        if (r.hadQuestionMark)
            url.setQuery(r.query.isNull() ? QStringLiteral("") : r.query);
        QNetworkRequest request(url);
        QNetworkReply *reply;
        if (r.method == "POST") {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            reply = l->nam->post(request, r.body);
        } else {
            reply = l->nam->get(request);
        }
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, l, host, reply]() {
            reply->readAll();
            reply->deleteLater();
            sendNext(l, host);
        });
    };
    sendNext = [&](lane *l, const QUrl &host) {
        if (l->next >= l->requests.size()) {
            if (--open == 0)
                QCoreApplication::quit();
            return;
        }
        const qint64 wait = l->requests.at(l->next).atMs - clock.elapsed();
        if (wait > 0) {
            l->timer.disconnect();
            QObject::connect(&l->timer, &QTimer::timeout, [&, l, host]() { send(l, host); });
            l->timer.start(int(wait));
        } else {
            send(l, host);
        }
    };

    say("ready");
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 3;
    const double before = cpuSeconds();
    clock.start();
    for (int i = 0; i < n; ++i)
        sendNext(lanes[size_t(i)].get(), base.at(i));
    QCoreApplication::exec();
    const double used = cpuSeconds() - before;
    say("end " + QByteArray::number(used, 'f', 3) + ' ' + QByteArray::number(clock.elapsed()));
    return 0;
}

// ------------------------------------------------------------ parent

struct fakeSet
{
    std::vector<std::unique_ptr<FakeSensor>> fakes;
    QElapsedTimer age;
    QStringList ports;

    bool start(int n)
    {
        for (int i = 0; i < n; ++i) {
            fakes.push_back(std::make_unique<FakeSensor>());
            fakes.back()->setSerial(serialOf(i));
            if (!fakes.back()->start())
                return false;
            ports << QString::number(fakes.back()->port());
        }
        for (auto &f : fakes)
            f->setRecipe(QStringLiteral("LongRun"), longRun);
        age.start();
        return true;
    }
};

struct childResult
{
    double cpu = -1;
    qint64 wallMs = 0;
};

// Runs a child, calling onLine for each line it prints; the child's "end" line
// gives its result.
childResult runChild(const QString &name, const QStringList &command, const QStringList &env,
                     const std::function<void(QProcess &, const QByteArray &)> &onLine)
{
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // BENCH_LIVE_STDERR=prefix keeps the children's messages in prefix.<name>.
    child.setStandardErrorFile(qEnvironmentVariableIsSet("BENCH_LIVE_STDERR")
                                   ? qEnvironmentVariable("BENCH_LIVE_STDERR") + QLatin1Char('.') + name
                                   : QProcess::nullDevice());
    childResult result;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&]() {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("end ")) {
                const QList<QByteArray> parts = line.split(' ');
                result.cpu = parts.value(1).toDouble();
                result.wallMs = parts.value(2).toLongLong();
            }
            onLine(child, line);
        }
    });
    child.start(command.first(), command.mid(1));
    if (!child.waitForStarted(30000))
        return result;
    waitUntil([&]() { return child.state() == QProcess::NotRunning; }, 3600000);
    if (child.exitCode() != 0)
        std::fprintf(stderr, "child %s exited with %d\n", qPrintable(command.join(' ')), child.exitCode());
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--program") {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("CorvaneBench"));
        QCoreApplication::setApplicationName(QStringLiteral("bench_live"));
        return runProgram(QString::fromLatin1(argv[2]).split(QLatin1Char(',')), atoi(argv[3]),
                          QString::fromLocal8Bit(argv[4]), atoi(argv[5]), QByteArray(argv[6]).toLongLong());
    }
    if (mode == "--bare") {
        QCoreApplication app(argc, argv);
        return runBare(QString::fromLatin1(argv[2]).split(QLatin1Char(',')), QString::fromLocal8Bit(argv[3]));
    }

    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 30;
    const int sensors = argc > 2 ? qMax(1, atoi(argv[2])) : 4;
    const int historyMinutes = argc > 3 ? qMax(0, atoi(argv[3])) : 5;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    // The children's settings and session stay in the scratch folder.
    const QStringList env = {QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                             QStringLiteral("XDG_CONFIG_HOME=") + scratch.path() + QStringLiteral("/config"),
                             QStringLiteral("HOME=") + scratch.path(),
                             QStringLiteral("TMPDIR=") + scratch.path()};
    const QString self = QCoreApplication::applicationFilePath();

    // Program.
    QVector<logged> log;
    qint64 markAge = 0;
    QString shownPoints;
    childResult program;
    {
        fakeSet fakes;
        if (!fakes.start(sensors)) {
            std::fprintf(stderr, "fakes did not start\n");
            return 1;
        }
        bool recording = false;
        QElapsedTimer sinceMark;
        for (int i = 0; i < sensors; ++i) {
            FakeSensor *f = fakes.fakes[size_t(i)].get();
            QObject::connect(f, &FakeSensor::requestServed, [&, f, i]() {
                if (!recording || f->requests().isEmpty())
                    return;
                const FakeSensor::Request &r = f->requests().last();
                log.append({i, sinceMark.elapsed(), r.method, r.path, r.query, r.hadQuestionMark, r.body});
            });
        }
        QStringList command = QProcess::splitCommand(qEnvironmentVariable("BENCH_LIVE_WRAP"));
        QDir().mkpath(scratch.path() + QStringLiteral("/session"));
        command << self << QStringLiteral("--program") << fakes.ports.join(QLatin1Char(','))
                << QString::number(seconds) << scratch.path() + QStringLiteral("/session")
                << QString::number(historyMinutes) << QString::number(fakes.fakes.front()->bootWallMs());
        program = runChild(QStringLiteral("program"), command, env, [&](QProcess &, const QByteArray &line) {
            if (line == "mark") {
                markAge = fakes.age.elapsed();
                sinceMark.start();
                recording = true;
            } else if (line.startsWith("points ")) {
                shownPoints = QString::fromLatin1(line.mid(7));
            } else if (line.startsWith("end ")) {
                recording = false;
            }
        });
    }
    if (program.cpu < 0 || log.isEmpty()) {
        std::fprintf(stderr, "the program run failed\n");
        return 1;
    }
    const QString logPath = scratch.path() + QStringLiteral("/requests.log");
    {
        QFile f(logPath);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QDataStream out(&f);
        out << log;
    }

    // Bare loop.
    childResult bare;
    int bareRequests = 0;
    {
        fakeSet fakes;
        if (!fakes.start(sensors))
            return 1;
        for (auto &f : fakes.fakes)
            QObject::connect(f.get(), &FakeSensor::requestServed, [&]() { ++bareRequests; });
        std::unique_ptr<QTimer> goTimer;
        QStringList command;
        command << self << QStringLiteral("--bare") << fakes.ports.join(QLatin1Char(',')) << logPath;
        bare = runChild(QStringLiteral("bare"), command, env, [&](QProcess &child, const QByteArray &line) {
            if (line != "ready")
                return;
            // The first request leaves when the sensors are as old as at the program's mark.
            goTimer = std::make_unique<QTimer>();
            goTimer->setSingleShot(true);
            QObject::connect(goTimer.get(), &QTimer::timeout, [&child]() { child.write("go\n"); });
            goTimer->start(int(qMax<qint64>(0, markAge - fakes.age.elapsed())));
        });
    }

    int kinds[4] = {0, 0, 0, 0}; // frame, data, events, other
    for (const logged &r : qAsConst(log)) {
        if (r.path.contains(QLatin1String("frame")))
            ++kinds[0];
        else if (r.path.contains(QLatin1String("data")))
            ++kinds[1];
        else if (r.path.contains(QLatin1String("events")))
            ++kinds[2];
        else
            ++kinds[3];
    }
    std::printf("%d sensors at 10 Hz, %d s; the program's stretch began %lld ms after the sensors started\n",
                sensors, seconds, static_cast<long long>(markAge));
    std::printf("the live plot's curves held %s points at the end (a run that began %d min before the sensors "
                "started)\n", qPrintable(shownPoints), historyMinutes);
    std::printf("requests: %d (frame %d, data %d, events %d, other %d)\n", int(log.size()), kinds[0], kinds[1],
                kinds[2], kinds[3]);
    std::printf("program (session view, live plot): %8.3f s CPU in %6lld ms (%5.1f %% of a core)\n", program.cpu,
                static_cast<long long>(program.wallMs),
                program.wallMs > 0 ? 100.0 * program.cpu * 1000.0 / double(program.wallMs) : 0.0);
    std::printf("bare QNetworkAccessManager loop:   %8.3f s CPU in %6lld ms (%5.1f %% of a core), %d requests\n",
                bare.cpu, static_cast<long long>(bare.wallMs),
                bare.wallMs > 0 ? 100.0 * bare.cpu * 1000.0 / double(bare.wallMs) : 0.0, bareRequests);
    if (!(bare.cpu > 0)) {
        std::fprintf(stderr, "the bare run failed\n");
        return 1;
    }
    std::printf("ratio: %.3f\n", program.cpu / bare.cpu);
    return 0;
}
