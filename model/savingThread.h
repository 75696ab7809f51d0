#ifndef SAVINGTHREAD_H
#define SAVINGTHREAD_H

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>

class arcDataSession;

// Saves the current session in the background: every saveInterval()
// milliseconds when any store holds unsaved data, and once more when stopped.
// Owns the session lock: every save of the current session, on any thread,
// holds it, and the session is replaced (setCurrentSession) only under it.
class savingThread : public QThread
{
    Q_OBJECT
public:
    static const int defaultSaveIntervalMs = 10000;
    static const int lockWaitMs = 1000;

    // Starts at once. intervalMs is the pause between two periodic saves.
    explicit savingThread(arcDataSession *session, QObject *parent = nullptr,
                          int intervalMs = defaultSaveIntervalMs);
    // Stops the thread, which saves once more, and waits for it.
    ~savingThread() override;

    // Waits while a periodic save runs; afterwards the previous session may be deleted.
    void setCurrentSession(arcDataSession *session);
    arcDataSession *getCurrentSession() const { return currentSession.load(); }
    // The session lock, for the owner's saves and sensor additions.
    QMutex *sessionMutex() { return &m_sessionMutex; }

    // One periodic save (the thread's body calls it).
    void saveSession();
    void startSaving();
    void stopSaving();

    int saveInterval() const { return saveIntervalMs.load(); }
    void setSaveInterval(int ms) { saveIntervalMs.store(ms); }

    // Called on the saving thread, under the session lock, just before and just
    // after each periodic save (with its result).
    void setSaveObserver(std::function<void()> before, std::function<void(bool)> after);

protected:
    void run() override;

private:
    void arm();

    std::atomic<arcDataSession *> currentSession;
    QMutex m_sessionMutex;
    QSemaphore stopSignal;
    std::atomic<int> saveIntervalMs;
    std::function<void()> beforeSave;
    std::function<void(bool)> afterSave;
};

#endif
