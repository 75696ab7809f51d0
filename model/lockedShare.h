#ifndef LOCKEDSHARE_H
#define LOCKEDSHARE_H

#include <QMutex>
#include <QMutexLocker>
#include <QSharedPointer>

// A copy of a Qt container that shares its data with one that another thread
// changes in place under a lock. Qt tells a shared block from an unshared one
// by a relaxed load, which orders nothing: a copy dropped outside the lock lets
// the owner's next change in place race with this thread's reads of the copy.
// The copy is taken and dropped under the owner's lock instead.
template <class T>
class lockedShare
{
public:
    lockedShare() = default;
    ~lockedShare() { release(); }
    lockedShare(const lockedShare &) = delete;
    lockedShare &operator=(const lockedShare &) = delete;

    // Takes a copy of source, which lock guards.
    void take(const QSharedPointer<QMutex> &lock, const T &source)
    {
        release();
        QMutexLocker locker(lock.data());
        guard = lock;
        data = source;
    }
    // The same, into an empty share, for a caller that holds lock already.
    void takeLocked(const QSharedPointer<QMutex> &lock, const T &source)
    {
        guard = lock;
        data = source;
    }

    void release()
    {
        if (!guard)
            return;
        QMutexLocker locker(guard.data());
        data = T();
        locker.unlock();
        guard.reset();
    }

    const T &get() const { return data; }

private:
    QSharedPointer<QMutex> guard;
    T data;
};

#endif
