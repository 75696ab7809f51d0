#ifndef EXPORTTESTUTIL_H
#define EXPORTTESTUTIL_H

#include "corvaneData.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace exporttest {

// 2023-11-14 22:13:20 UTC.
constexpr quint64 t0 = 1700000000000000ULL;
constexpr quint64 second = 1000000ULL;

inline DataTransaction sample(quint64 t, double voltage, double re = 1.5, double im = -2.0)
{
    DataTransaction s(t);
    s.voltage = voltage;
    s.currentReal = re;
    s.currentImaginary = im;
    return s;
}

// Samples of one RF-on run whose record starts exactly at t.
inline QVector<DataTransaction> runAt(quint64 t)
{
    return {sample(t + 100000, 50.0), sample(t + second, 0.0), sample(t + 5 * second, 0.0)};
}

inline QVector<float> trace(int length, float base)
{
    QVector<float> v;
    for (int k = 0; k < length; ++k)
        v.append(base + float(k));
    return v;
}

inline bool addEvent(abstractCorvaneData *store, quint64 t, const QString &type, int length = 3,
                     float base = 10.0f)
{
    const QVector<float> v = trace(length, base);
    return store->addEvent(t, 1, v, trace(length, 1.0f), trace(length, -1.0f), eventType(type));
}

// One sensor's store in a folder of its own.
struct storeFixture
{
    QTemporaryDir dir;
    std::unique_ptr<corvaneData> store;

    explicit storeFixture(const QString &serial = QStringLiteral("KX507-0001"),
                          const QString &chamber = QStringLiteral("CH1"))
    {
        const QString folder = dir.path() + QStringLiteral("/sensor");
        QDir().mkpath(folder);
        store.reset(new corvaneData(folder, serial, chamber, QStringLiteral("127.0.0.1"),
                                    QStringLiteral("80")));
    }
};

inline void clearSettings()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

inline void setWindow(quint64 start, quint64 end)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("exportDialog"));
    settings.setValue(QStringLiteral("startWindow"), start);
    settings.setValue(QStringLiteral("endWindow"), end);
}

// Timers of onNextModal still waiting.
inline QList<QPointer<QTimer>> &pendingModalTimers()
{
    static QList<QPointer<QTimer>> timers;
    return timers;
}

// Drops every answer that no dialog took (call at the end of each test).
inline void cancelPendingModals()
{
    for (const QPointer<QTimer> &t : pendingModalTimers())
        delete t.data();
    pendingModalTimers().clear();
}

// Rejects every open dialog once the test has run for the given time, so that a
// failed check inside a dialog's answer ends in a failure instead of a hang.
inline void armDialogWatchdog(int ms = 20000)
{
    auto *timer = new QTimer;
    pendingModalTimers().append(timer);
    timer->setSingleShot(false);
    QObject::connect(timer, &QTimer::timeout, []() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                d->reject();
        }
    });
    timer->start(ms);
}

// Calls f with the next modal widget of type T once it is shown (polls every 10 ms,
// gives up after 10 s so that a test never hangs on a dialog that does not come).
template <class T>
void onNextModal(std::function<void(T *)> f)
{
    auto *timer = new QTimer;
    pendingModalTimers().append(timer);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, f]() {
        T *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w && ++*tries < 1000)
            return;
        timer->stop();
        timer->deleteLater();
        if (w)
            f(w);
    });
    timer->start(10);
}

} // namespace exporttest

#endif
