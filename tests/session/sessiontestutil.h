#ifndef SESSIONTESTUTIL_H
#define SESSIONTESTUTIL_H

#include "DataTransaction.h"
#include "arcDataSession.h"
#include "eventType.h"
#include "userprompt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace sessiontest {

// The session of a child process that records until it is killed: the one
// under root/session when its index is there, else a new one with the sensors
// that addSensors adds, saved once. Never deleted; null when it cannot load.
inline arcDataSession *openKilledChildSession(const QString &root,
                                              const std::function<void(arcDataSession &)> &addSensors)
{
    const QString base = root + QStringLiteral("/session");
    const QString index = base + QStringLiteral("/index.corvane_session");
    auto *session = new arcDataSession;
    if (QFile::exists(index)) {
        if (!session->loadSession(base, index))
            return nullptr;
    } else {
        QDir().mkpath(base);
        session->saveSession(base, index, QString());
        addSensors(*session);
        session->save();
    }
    return session;
}

// 2023-11-14, 10 Hz.
constexpr quint64 t0 = 1700000000000000ULL;
constexpr quint64 period = 100000;

inline quint64 at(qint64 i) { return t0 + quint64(i) * period; }

// Sample i of a sensor: every value follows from i and the sensor number.
inline DataTransaction sample(qint64 i, int sensor = 0, double voltage = -1.0)
{
    DataTransaction s(at(i));
    s.frequency = 13560000.0 + sensor;
    s.voltage = voltage >= 0.0 ? voltage : 100.0 + double(i % 1000) / 8.0 + sensor;
    s.currentReal = 1.0 + double(i % 7) / 4.0;
    s.currentImaginary = -0.5 - double(i % 5) / 8.0;
    s.numberOfPulses = int(i % 3);
    s.pulsePeriod = 200.0;
    s.slot1OnTime = 40;
    s.slot2OnTime = 20 + sensor;
    for (int k = 0; k < 6; ++k) {
        s.pulseSlot1[k] = double(k) + 0.25;
        s.pulseSlot2[k] = double(k) + 0.5;
    }
    for (int k = 0; k < 10; ++k)
        s.eventCounts[k] = int((i + k) % 4);
    return s;
}

inline QVector<DataTransaction> samples(qint64 from, qint64 count, int sensor = 0)
{
    QVector<DataTransaction> out;
    out.reserve(int(count));
    for (qint64 i = from; i < from + count; ++i)
        out.append(sample(i, sensor));
    return out;
}

// Voltage trace of event number n: n decides every value.
inline QVector<float> eventTrace(int n, int length = 40, float base = 100.0f)
{
    QVector<float> v;
    for (int k = 0; k < length; ++k)
        v.append(base + float((n * 7 + k) % 13) / 4.0f);
    return v;
}

// A new session in the folder base with one sensor; null when it cannot be written.
inline corvaneData *sessionWithSensor(arcDataSession &session, const QString &base,
                                      const QString &serial)
{
    QDir().mkpath(base);
    if (!session.saveSession(base, base + QStringLiteral("/index.corvane_session"), QString()))
        return nullptr;
    return session.addSensor(serial, QStringLiteral("CH"), QStringLiteral("192.168.0.1"),
                             QStringLiteral("80"));
}

// Sample i of a recording with an RF-on run every 376 samples (37.6 s at 10 Hz),
// as long recordings have them (23,000 runs in 10 days).
inline DataTransaction recordingSample(qint64 i, int sensor = 0)
{
    return sample(i, sensor, (i % 376) < 200 ? 150.0 + double(i % 7) : 0.5);
}

// A store's recording of count samples with an event every 173 samples (50,000
// in 10 days), saved through the session every 100,000 samples; true when every
// save succeeded.
inline bool record(arcDataSession &session, corvaneData *store, qint64 count, int sensor = 0)
{
    const qint64 batch = 2000;
    const qint64 eventEvery = 173;
    for (qint64 k = 0; k < count; k += batch) {
        QVector<DataTransaction> data;
        for (qint64 i = k; i < qMin(count, k + batch); ++i)
            data.append(recordingSample(i, sensor));
        store->addData(data);
        for (qint64 e = (k + eventEvery - 1) / eventEvery; e * eventEvery < qMin(count, k + batch); ++e)
            store->addEvent(at(e * eventEvery) + 33, 10, eventTrace(int(e), 20),
                            eventTrace(int(e) + 1, 20), eventTrace(int(e) + 2, 20),
                            eventType(QStringLiteral("E1%1").arg(e % 3 + 1)));
        if ((k / batch) % 50 == 49) {
            if (!session.save())
                return false;
            store->unloadOldData();
        }
    }
    return session.save();
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline QStringList readLines(const QString &path)
{
    QString text = QString::fromUtf8(readAll(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

inline bool writeLines(const QString &path, const QStringList &lines)
{
    return writeAll(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

// Every file and folder below root, relative, sorted.
inline QStringList tree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// A prompt that records what it was asked and cancels progress on request.
class scriptedPrompt : public userPrompt
{
public:
    struct progressState
    {
        int checks = 0;
        int cancelAfter = -1; // wasCanceled() turns true after this many checks
        QStringList titles;
    };

    int message(eIcon, const QString &title, const QString &text, int buttons, int) override
    {
        messages.append(title + QLatin1String(": ") + text);
        return (buttons & Ok) ? Ok : No;
    }
    std::unique_ptr<userProgress> progress(const QString &title, bool, bool) override
    {
        state->titles.append(title);
        return std::make_unique<progressView>(state);
    }

    QStringList messages;
    std::shared_ptr<progressState> state = std::make_shared<progressState>();

private:
    class progressView : public userProgress
    {
    public:
        explicit progressView(std::shared_ptr<progressState> s) : s(std::move(s)) {}
        void setRange(int, int) override {}
        void setValue(int) override {}
        void setLabelText(const QString &) override {}
        bool wasCanceled() const override
        {
            ++s->checks;
            return s->cancelAfter >= 0 && s->checks > s->cancelAfter;
        }
        void processEvents() override {}

    private:
        std::shared_ptr<progressState> s;
    };
};

// Installs a scripted prompt for one scope.
class promptScope
{
public:
    promptScope() { userPrompt::setInstance(&prompt); }
    ~promptScope() { userPrompt::setInstance(nullptr); }
    scriptedPrompt prompt;
};

} // namespace sessiontest

#endif
