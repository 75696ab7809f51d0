// The periodic saving thread and its session lock.

#include "arcDataSession.h"
#include "savingThread.h"
#include "sessiontestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace sessiontest;

namespace {

// Checks when a background thread writes a session to disk, and that stopping the thread or
// swapping its session loses no samples. Tests with a session start from a savedSession that has
// nothing unsaved, add samples to it, then watch the save callbacks, the log and the files.
// Callbacks and log messages can arrive on the saving thread, so the counters are atomic and
// logLines is touched only under logLock. The savedSession is declared before the thread, because
// the thread's destructor may still save it.
QMutex logLock;
QStringList logLines;

void captureMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker locker(&logLock);
    logLines.append(text);
}

// Counts messages equal to text as a whole; a message that only contains it does not count.
int logged(const QString &text)
{
    QMutexLocker locker(&logLock);
    return logLines.count(text);
}

// Milliseconds between cycles, against the default of 10000, so a few cycles fit into a short
// wait.
const int shortInterval = 50;

struct savedSession
{
    // Declared first and so destroyed last: the folder is removed only after the session is gone.
    QTemporaryDir tmp;
    QString base;
    QString index;
    std::unique_ptr<arcDataSession> session;
    corvaneData *store = nullptr;

    savedSession()
    {
        base = tmp.path() + "/S";
        index = base + "/index.corvane_session";
        QDir().mkpath(base);
        session = std::make_unique<arcDataSession>();
        session->saveSession(base, index, QString());
        store = session->addSensor("KX507-1", "CH", "192.168.0.2", "80");
        store->addData(samples(0, 100));
        // Leaves nothing unsaved, so a later save can only come from samples a test adds.
        session->save();
    }
};

// Counts the periodic saves of a thread.
struct saveCounter
{
    std::atomic<int> saves{0};
    std::atomic<int> failed{0};
    void attach(savingThread &t)
    {
        t.setSaveObserver(nullptr, [this](bool ok) {
            ++saves;
            if (!ok)
                ++failed;
        });
    }
};

} // namespace

class tst_savingthread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_savingthread"));
        QSettings().clear();
    }
    void init()
    {
        QMutexLocker locker(&logLock);
        logLines.clear();
        // Replaces the handler for one test; cleanup() puts Qt's default back.
        qInstallMessageHandler(captureMessages);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void withoutSessionDoesNothing();
    void savesOnlyUnsavedSessions();
    void savesOnceMoreWhenStopped();
    void replacingWaitsForTheRunningSave();
    void missedLockSkipsOneCycle();
    void failingSaveWarnsEveryCycle();
};

void tst_savingthread::withoutSessionDoesNothing()
{
    QElapsedTimer timer;
    timer.start();
    {
        savingThread thread(nullptr, nullptr, shortInterval);
        QVERIFY(thread.isRunning());
        QTest::qWait(3 * shortInterval);
    }
    {
        savingThread thread(nullptr); // the 10 s pause ends at once when stopped
        QCOMPARE(thread.saveInterval(), 10000);
    }
    // Half the default pause: a destructor that slept out its 10 s would fail here.
    QVERIFY(timer.elapsed() < 5000);
    QMutexLocker locker(&logLock);
    QCOMPARE(logLines, QStringList());
}

void tst_savingthread::savesOnlyUnsavedSessions()
{
    savedSession s;
    const QByteArray indexBytes = readAll(s.base + "/KX507-1/index.dat");
    savingThread thread(nullptr, nullptr, shortInterval);
    saveCounter counter;
    counter.attach(thread);
    thread.setCurrentSession(s.session.get());

    // Five cycles with a clean session must neither call the observer nor change the sensor index.
    QTest::qWait(5 * shortInterval);
    QCOMPARE(counter.saves.load(), 0);
    QCOMPARE(readAll(s.base + "/KX507-1/index.dat"), indexBytes);

    QVERIFY(s.store->addData(samples(100, 50)));
    QTRY_COMPARE(counter.saves.load(), 1);
    QVERIFY(!s.session->hasUnsavedData());
    const QByteArray saved = readAll(s.base + "/KX507-1/block_1.corvanedata");
    QTest::qWait(5 * shortInterval);
    QCOMPARE(counter.saves.load(), 1);
    QCOMPARE(counter.failed.load(), 0);
    // The fixture's 100 samples and the 50 added here share block_1: 12 + 150 * 196 = 29412 bytes.
    QCOMPARE(saved.size(), 12 + 150 * 196);
    thread.setCurrentSession(nullptr);
}

// Both ways to stop, stopSaving() and the destructor, must write what is still unsaved before they
// return.
void tst_savingthread::savesOnceMoreWhenStopped()
{
    savedSession s;
    auto thread = std::make_unique<savingThread>(s.session.get(), nullptr);
    QVERIFY(s.store->addData(samples(100, 50)));
    thread->stopSaving(); // long before the first 10 s cycle
    QVERIFY(!s.session->hasUnsavedData());
    thread->startSaving();
    QVERIFY(thread->isRunning());
    QVERIFY(s.store->addData(samples(150, 50)));
    thread.reset();
    QVERIFY(!s.session->hasUnsavedData());

    arcDataSession back;
    QVERIFY(back.loadSession(s.base, s.index));
    // Read back from disk through a fresh session over the whole time range: 100 + 50 + 50
    // samples.
    QCOMPARE(back.getSampleDataForSensorAndInterval(0, 0, ~0ULL).size(), 200);
}

// setCurrentSession returns only after the running save; the old session may
// then be deleted.
void tst_savingthread::replacingWaitsForTheRunningSave()
{
    savedSession s;
    savingThread thread(nullptr, nullptr, shortInterval);
    std::atomic<bool> inSave{false};
    std::atomic<bool> saveDone{false};
    thread.setSaveObserver(
        [&]() {
            inSave = true;
            // Holds the save open long enough for the test to call setCurrentSession in the middle
            // of it.
            QThread::msleep(300);
        },
        [&](bool) { saveDone = true; });
    thread.setCurrentSession(s.session.get());
    QVERIFY(s.store->addData(samples(100, 50)));
    QTRY_VERIFY(inSave.load());

    QElapsedTimer timer;
    timer.start();
    arcDataSession other;
    thread.setCurrentSession(&other);
    QVERIFY(saveDone.load());
    // Less than the 300 ms sleep, since part of it has passed by the time the polling sees inSave.
    QVERIFY(timer.elapsed() >= 150);
    QCOMPARE(thread.getCurrentSession(), &other);
    s.session.reset();
    // Gives the thread further cycles in which a kept pointer to the deleted session would be
    // used.
    QTest::qWait(3 * shortInterval);
    // other is destroyed before thread, so it has to be detached first.
    thread.setCurrentSession(nullptr);
}

void tst_savingthread::missedLockSkipsOneCycle()
{
    savedSession s;
    savingThread thread(nullptr, nullptr, shortInterval);
    saveCounter counter;
    counter.attach(thread);
    thread.setCurrentSession(s.session.get());
    QVERIFY(s.store->addData(samples(100, 50)));
    {
        QMutexLocker owner(thread.sessionMutex()); // the owner saving for longer than the thread waits
        QTRY_VERIFY_WITH_TIMEOUT(logged("Failed to save session, couldn't get lock") >= 1, 10000);
        // A cycle that misses the lock does not reach the observer, and the samples stay unsaved
        // for the next one.
        QCOMPARE(counter.saves.load(), 0);
    }
    QTRY_COMPARE(counter.saves.load(), 1);
}

void tst_savingthread::failingSaveWarnsEveryCycle()
{
    savedSession s;
    QVERIFY(QFile::remove(s.index));
    // The subfolder makes the path a folder that is not empty, which a file cannot replace.
    QVERIFY(QDir().mkpath(s.index + "/keep")); // the session index cannot be written
    savingThread thread(s.session.get(), nullptr, shortInterval);
    QVERIFY(s.store->addData(samples(100, 50)));
    // Two warnings show that a failed save leaves the session unsaved, so the next cycle tries
    // again.
    QTRY_VERIFY(logged("savingThread::saveSession: Periodic save check failed.") >= 2);
    QVERIFY(logged("Failed to save session file") >= 2);
    QVERIFY(QDir(s.index).removeRecursively());
    // With the path free again, the closing save writes the index.
    thread.stopSaving();
    QVERIFY(QFile::exists(s.index));
}

QTEST_GUILESS_MAIN(tst_savingthread)
#include "tst_savingthread.moc"
