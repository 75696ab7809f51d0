#ifndef FUZZ_SESSION_FIXTURE_H
#define FUZZ_SESSION_FIXTURE_H

// A small session written once per process by the program's own writers: one
// sensor folder with a block file, event files, "index.dat" and
// "reanalysis.dat", and the session's "index.corvane_session". Each input gets a
// fresh copy of it, with one file replaced by the input's bytes.

#include "fuzz_support.h"

#include "arcDataSession.h"
#include "corvaneData.h"
#include "eventType.h"
#include "sensorConfiguration.h"

#include <QDirIterator>
#include <QVector>

#include <memory>

namespace fuzzsupport {

const QString sessionName = QStringLiteral("Session");
const QString sensorSerial = QStringLiteral("KX507-0001");
// What the template's sensor folder holds.
constexpr int templateSamples = 300;
constexpr int templateEvents = 2;
// New event-type names one file read of the harnesses adds at most.
constexpr int fileTypeNameRoom = 8;

inline QVector<float> trace(int n, float base)
{
    QVector<float> v;
    for (int k = 0; k < 40; ++k)
        v.append(base + float((n * 7 + k) % 13) / 4.0f);
    return v;
}

// "<root>/template/Session", made on first use.
inline QString templateSession()
{
    static const QString base = [] {
        init();
        const QString path = root() + QStringLiteral("/template/") + sessionName;
        QDir().mkpath(path);
        arcDataSession session;
        FUZZ_CHECK(session.saveSession(path, path + QStringLiteral("/index.corvane_session"), QString()));
        corvaneData *store = session.addSensor(sensorSerial, QStringLiteral("CH-A"),
                                               QStringLiteral("10.1.2.3"), QStringLiteral("80"));
        FUZZ_CHECK(store);
        sensorConfiguration settings;
        settings.setDefaults();
        store->setConfiguration(settings, 1700000000000000ULL);
        QVector<DataTransaction> samples;
        for (int i = 0; i < templateSamples; ++i) {
            DataTransaction s(1700000000000000ULL + quint64(i) * 100000);
            s.frequency = 13560000.0;
            s.voltage = (i / 50) % 2 ? 150.0 + i % 7 : 0.5; // on and off in turn
            s.currentReal = 1.0 + double(i % 7) / 4.0;
            s.currentImaginary = -0.5;
            s.numberOfPulses = i % 3;
            s.eventCounts[i % 10] = 1;
            samples.append(s);
        }
        FUZZ_CHECK(store->addData(samples));
        for (int e = 0; e < templateEvents; ++e)
            store->addEvent(1700000000000000ULL + quint64(e) * 10000000 + 5, 10, trace(e, 100.0f),
                            trace(e, 1.0f), trace(e, -1.0f),
                            eventType(e ? QStringLiteral("E21") : QStringLiteral("E12")));
        FUZZ_CHECK(session.save());
        store->reanalyseWithConfiguration(&settings);
        FUZZ_CHECK(store->saveReanalysisFile(settings, path, QLatin1Char('/') + sensorSerial + QLatin1Char('/')));
        session.switchSavedDataViewMode(QStringLiteral(";reanalysis.dat"));
        return path;
    }();
    return base;
}

// A fresh copy of the template session below root(); returns its folder.
inline QString copyOfSession()
{
    const QString from = templateSession();
    const QString to = freshFolder(QStringLiteral("work")) + QLatin1Char('/') + sessionName;
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        FUZZ_CHECK(QFile::copy(source, target));
    }
    return to;
}

// A fresh copy of the session with the input as file `name` of the sensor
// folder, and a store for that folder. Returns the session folder.
inline QString sensorFileFromInput(const QString &name, const uint8_t *data, size_t size,
                                   std::unique_ptr<corvaneData> &store)
{
    const QString base = copyOfSession();
    eventTypeNames::instance()->resetDictionary();
    // A small room for new type names, so that short inputs hold names beyond it.
    eventTypeNames::setNamesPerFile(fileTypeNameRoom);
    const QString folder = base + QLatin1Char('/') + sensorSerial;
    FUZZ_CHECK(writeFile(folder + QLatin1Char('/') + name, bytes(data, size)));
    store.reset(new corvaneData(folder, sensorSerial, QStringLiteral("CH-A"), QStringLiteral("10.1.2.3"),
                                QStringLiteral("80")));
    return base;
}

} // namespace fuzzsupport

#endif
