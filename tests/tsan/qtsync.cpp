// Linked into the ThreadSanitizer build of the tests only (scripts/tsan.sh).
//
// The Qt library is not instrumented: QMutex, QReadWriteLock and QSemaphore
// lock and unlock inside it with atomics and futex calls that the sanitizer
// does not see, so every access guarded by them would look unguarded. These
// definitions take the place of Qt's for the calls made from our code: each
// calls Qt's own function and tells the sanitizer what it did.
#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

namespace {

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using voidFn = void (*)(void *);
using boolFn = bool (*)(void *);
using boolIntFn = bool (*)(void *, int);
using voidIntFn = void (*)(void *, int);
using boolIntIntFn = bool (*)(void *, int, int);

} // namespace

extern "C" {

// QMutex: a plain (write) mutex for the sanitizer, with lock-order checking.
void _ZN6QMutex4lockEv(void *m)
{
    static const voidFn f = real<voidFn>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(m, 0);
    f(m);
    __tsan_mutex_post_lock(m, 0, 0);
}

bool _ZN6QMutex7tryLockEi(void *m, int timeout)
{
    static const boolIntFn f = real<boolIntFn>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
    const bool ok = f(m, timeout);
    __tsan_mutex_post_lock(m, ok ? __tsan_mutex_try_lock
                                 : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return ok;
}

void _ZN6QMutex6unlockEv(void *m)
{
    static const voidFn f = real<voidFn>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(m, 0);
    f(m);
    __tsan_mutex_post_unlock(m, 0);
}

// QReadWriteLock: an unlock does not say which kind of lock it ends, so the
// lock is a plain acquire/release pair (readers are ordered among themselves,
// which can hide a race but never invents one).
#define CORVANE_RW_LOCK(symbol)                                                               \
    void symbol(void *l)                                                                       \
    {                                                                                          \
        static const voidFn f = real<voidFn>(#symbol);                                         \
        f(l);                                                                                  \
        __tsan_acquire(l);                                                                     \
    }
#define CORVANE_RW_TRY(symbol)                                                                \
    bool symbol(void *l)                                                                       \
    {                                                                                          \
        static const boolFn f = real<boolFn>(#symbol);                                         \
        const bool ok = f(l);                                                                  \
        if (ok)                                                                                \
            __tsan_acquire(l);                                                                 \
        return ok;                                                                             \
    }
#define CORVANE_RW_TRY_TIMEOUT(symbol)                                                        \
    bool symbol(void *l, int timeout)                                                          \
    {                                                                                          \
        static const boolIntFn f = real<boolIntFn>(#symbol);                                   \
        const bool ok = f(l, timeout);                                                         \
        if (ok)                                                                                \
            __tsan_acquire(l);                                                                 \
        return ok;                                                                             \
    }

CORVANE_RW_LOCK(_ZN14QReadWriteLock11lockForReadEv)
CORVANE_RW_LOCK(_ZN14QReadWriteLock12lockForWriteEv)
CORVANE_RW_TRY(_ZN14QReadWriteLock14tryLockForReadEv)
CORVANE_RW_TRY(_ZN14QReadWriteLock15tryLockForWriteEv)
CORVANE_RW_TRY_TIMEOUT(_ZN14QReadWriteLock14tryLockForReadEi)
CORVANE_RW_TRY_TIMEOUT(_ZN14QReadWriteLock15tryLockForWriteEi)

void _ZN14QReadWriteLock6unlockEv(void *l)
{
    static const voidFn f = real<voidFn>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(l);
    f(l);
}

// QSemaphore: a release happens before the acquire that takes it.
void _ZN10QSemaphore7releaseEi(void *s, int n)
{
    static const voidIntFn f = real<voidIntFn>("_ZN10QSemaphore7releaseEi");
    __tsan_release(s);
    f(s, n);
}

void _ZN10QSemaphore7acquireEi(void *s, int n)
{
    static const voidIntFn f = real<voidIntFn>("_ZN10QSemaphore7acquireEi");
    f(s, n);
    __tsan_acquire(s);
}

bool _ZN10QSemaphore10tryAcquireEi(void *s, int n)
{
    static const boolIntFn f = real<boolIntFn>("_ZN10QSemaphore10tryAcquireEi");
    const bool ok = f(s, n);
    if (ok)
        __tsan_acquire(s);
    return ok;
}

bool _ZN10QSemaphore10tryAcquireEii(void *s, int n, int timeout)
{
    static const boolIntIntFn f = real<boolIntIntFn>("_ZN10QSemaphore10tryAcquireEii");
    const bool ok = f(s, n, timeout);
    if (ok)
        __tsan_acquire(s);
    return ok;
}

} // extern "C"
