#include "savingThread.h"

#include "arcDataSession.h"

#include <QDebug>
#include <QMutexLocker>

savingThread::savingThread(arcDataSession *session, QObject *parent, int intervalMs)
    : QThread(parent), currentSession(session), saveIntervalMs(intervalMs)
{
    if (session)
        session->setSessionLock(&m_sessionMutex);
    arm();
    start(QThread::InheritPriority);
}

savingThread::~savingThread()
{
    stopSaving();
    if (arcDataSession *session = currentSession.load())
        session->setSessionLock(nullptr);
}

void savingThread::arm()
{
    stopSignal.tryAcquire(stopSignal.available());
}

void savingThread::setCurrentSession(arcDataSession *session)
{
    QMutexLocker locker(&m_sessionMutex);
    arcDataSession *previous = currentSession.load();
    if (previous && previous != session)
        previous->setSessionLock(nullptr);
    currentSession.store(session);
    if (session)
        session->setSessionLock(&m_sessionMutex);
}

void savingThread::setSaveObserver(std::function<void()> before, std::function<void(bool)> after)
{
    QMutexLocker locker(&m_sessionMutex);
    beforeSave = std::move(before);
    afterSave = std::move(after);
}

void savingThread::run()
{
    for (;;) {
        const bool stop = stopSignal.tryAcquire(1, saveIntervalMs.load());
        saveSession();
        if (stop)
            break;
    }
    // Ends under the session lock, which stopSaving() takes after wait(): all this
    // thread did comes before what the stopper does next, also for ThreadSanitizer.
    QMutexLocker locker(&m_sessionMutex);
}

void savingThread::saveSession()
{
    if (!currentSession.load())
        return;
    if (!m_sessionMutex.tryLock(lockWaitMs)) {
        qDebug() << "Failed to save session, couldn't get lock";
        return;
    }
    arcDataSession *session = currentSession.load();
    if (session && session->hasUnsavedData()) {
        if (beforeSave)
            beforeSave();
        const bool ok = session->save();
        if (afterSave)
            afterSave(ok);
        if (!ok)
            qWarning() << "savingThread::saveSession: Periodic save check failed.";
    }
    m_sessionMutex.unlock();
}

void savingThread::startSaving()
{
    if (isRunning())
        return;
    arm();
    start(QThread::InheritPriority);
}

void savingThread::stopSaving()
{
    stopSignal.release();
    wait();
    // The thread ended under the session lock; taking it once orders all it did (its
    // last save, say) before whatever the caller does next (deleting the session)
    // also for ThreadSanitizer, which cannot see inside QThread::wait.
    QMutexLocker locker(&m_sessionMutex);
}
