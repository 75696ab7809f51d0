// Reanalysis of a store's recorded data: runs re-detected from the stored
// samples with a voltage threshold, events classified again, and the
// reanalysis file "reanalysis.dat". The results are held beside the recorded
// runs and events; the sensor index keeps the recorded ones.

#include "corvaneData.h"

#include "sensorIndexFormat.h"
#include "userprompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace sensorIndexFormat;

namespace {

const quint64 dayUs = 86400000000ULL;
const quint64 none = std::numeric_limits<quint64>::max();
// A run ends at a sample below the threshold that comes this long after the
// run's last sample at or above it.
const double runGapSeconds = 5.0;

bool sampleTimeLess(const DataTransaction &a, const DataTransaction &b)
{
    return a.time < b.time;
}

// One block's samples during a run walk, in time order.
struct walkedBlock
{
    QVector<DataTransaction> samples;
    int next = 0;  // first sample not handed out yet
    int order = 0; // when the block joined the walk
    bool used() const { return next >= samples.size(); }
    quint64 nextTime() const { return samples.at(next).time; }
};

// Heap order: the block whose next sample comes first on top.
bool comesLater(const walkedBlock &a, const walkedBlock &b)
{
    return a.nextTime() > b.nextTime();
}

// A setting as the whole number of volts the classification takes: truncated
// toward zero and held to the int range; not a number gives 0.
int wholeVolts(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(v);
}

// An unsigned setting as the int the classification takes, held to its range.
int boundedInt(quint32 v)
{
    return int(qMin(v, quint32(std::numeric_limits<int>::max())));
}

// True when start lies in [runStart - margin, runStart + skip]; skip > 0.
// Worked out on the unsigned times, so no bound leaves their range.
bool inMarkWindow(quint64 start, quint64 runStart, qint64 margin, qint64 skip)
{
    const bool fromLow = margin >= 0
                             ? start >= runStart || runStart - start <= quint64(margin)
                             : start >= runStart && start - runStart >= quint64(-margin);
    const bool toHigh = start <= runStart || start - runStart <= quint64(skip);
    return fromLow && toHigh;
}

} // namespace

bool corvaneData::setReanalysisConfiguration(const sensorConfiguration &config)
{
    QMutexLocker locker(dataMutex.data());
    reanalysisConfiguration = config;
    unsaved = true;
    return true;
}

sensorConfiguration *corvaneData::getReanalysisConfiguration()
{
    return &reanalysisConfiguration;
}

sensorConfiguration corvaneData::getAnalysisConfiguration()
{
    QMutexLocker locker(dataMutex.data());
    return analysisConfiguration;
}

void corvaneData::reanalyseWithConfiguration(sensorConfiguration *config)
{
    {
        QMutexLocker locker(dataMutex.data());
        analysisConfiguration = sensorConfiguration();
        if (config) {
            analysisConfiguration = *config;
            rfOnThreshold = config->signalBaseThreshold;
        }
    }
    reanalyseRuns();
    reanalyseEventData();
}

bool corvaneData::setRFONThreshold(double volts)
{
    {
        QMutexLocker locker(dataMutex.data());
        rfOnThreshold = volts;
    }
    reanalyseRuns();
    return true;
}

void corvaneData::reanalyseRuns()
{
    double threshold = 0.0;
    quint64 first = 0;
    quint64 last = 0;
    {
        QMutexLocker locker(dataMutex.data());
        reanalysisRuns.clear();
        runsJoinedFrom = runs.size();
        runsReanalysed = true;
        reanalysisShown = true;
        threshold = rfOnThreshold;
        first = startTime;
        last = endTime;
    }
    if (!(first < last))
        return;

    // Blocks in the order of their start. A block joins the walk when a window
    // reaches its start and is read then, once; its samples are handed out
    // window by window and dropped when used up.
    QVector<QPair<quint64, int>> byStart;
    {
        QMutexLocker locker(dataMutex.data());
        byStart.reserve(blocks.size());
        for (int i = 0; i < blocks.size(); ++i)
            byStart.append(qMakePair(blocks.at(i).getStartTime(), i));
    }
    std::sort(byStart.begin(), byStart.end());
    int entered = 0;
    // The blocks still being read, a heap by their next sample: a window takes
    // only from blocks that have samples in it, so the walk costs samples plus
    // blocks (times the heap's log), however the blocks' samples interleave.
    std::vector<walkedBlock> walking;
    // What each block gave a window: its order, where its samples start.
    std::vector<std::pair<int, int>> parts;

    bool open = false;
    quint64 runStart = 0;
    quint64 lastHigh = 0;
    double sumVoltage = 0.0;
    double sumCurrent = 0.0;
    double count = 0.0;
    QVector<DataTransaction> given;
    // One day of samples at a time; the last window holds the sample at endTime.
    // After a window without samples the next one starts at the next sample, so
    // a span reaching far beyond the samples is not walked day by day.
    for (quint64 from = first; from <= last;) {
        const quint64 to = from > none - dayUs ? none : from + dayUs;
        given.clear();
        parts.clear();
        auto take = [&](walkedBlock &w) {
            const int n = w.samples.size();
            while (w.next < n && w.samples.at(w.next).time < from)
                ++w.next;
            const int at = given.size();
            while (w.next < n && w.samples.at(w.next).time < to)
                given.append(w.samples.at(w.next++));
            if (given.size() > at)
                parts.emplace_back(w.order, at);
            if (w.used())
                w.samples = QVector<DataTransaction>();
        };
        while (!walking.empty() && walking.front().nextTime() < to) {
            std::pop_heap(walking.begin(), walking.end(), comesLater);
            take(walking.back());
            if (walking.back().used()) {
                walking.pop_back();
            } else {
                std::push_heap(walking.begin(), walking.end(), comesLater);
            }
        }
        for (; entered < byStart.size() && byStart.at(entered).first < to; ++entered) {
            walkedBlock w;
            w.samples = walkSamples(byStart.at(entered).second);
            w.order = entered;
            take(w);
            if (!w.used()) {
                walking.push_back(std::move(w));
                std::push_heap(walking.begin(), walking.end(), comesLater);
            }
        }
        // The blocks' samples in the order the blocks joined the walk, then by
        // time: samples of one time come in that order.
        QVector<DataTransaction> samples;
        if (parts.size() <= 1) {
            samples.swap(given);
        } else {
            // parts are in the order of their samples in given: each ends where the next begins.
            std::vector<std::pair<int, std::pair<int, int>>> byOrder;
            byOrder.reserve(parts.size());
            for (size_t k = 0; k < parts.size(); ++k) {
                const int end = k + 1 < parts.size() ? parts[k + 1].second : given.size();
                byOrder.push_back({parts[k].first, {parts[k].second, end}});
            }
            std::sort(byOrder.begin(), byOrder.end());
            samples.reserve(given.size());
            for (const auto &p : byOrder)
                samples.append(given.mid(p.second.first, p.second.second - p.second.first));
        }
        if (!std::is_sorted(samples.cbegin(), samples.cend(), sampleTimeLess))
            std::stable_sort(samples.begin(), samples.end(), sampleTimeLess);

        for (const DataTransaction &s : qAsConst(samples)) {
            const bool high = s.voltage >= threshold;
            if (!open) {
                if (!high)
                    continue;
                open = true;
                runStart = s.time;
                lastHigh = s.time;
                sumVoltage = s.voltage;
                sumCurrent = s.currentMagnitude();
                count = 1.0;
                continue;
            }
            if (!high && double(s.time - lastHigh) / 1000000.0 >= runGapSeconds) {
                QMutexLocker locker(dataMutex.data());
                reanalysisRuns.append(
                    runRecord(runStart, s.time, sumVoltage / count, sumCurrent / count));
                open = false;
                continue;
            }
            sumVoltage += s.voltage;
            sumCurrent += s.currentMagnitude();
            count += 1.0;
            if (high)
                lastHigh = s.time;
        }
        if (to == none)
            break;
        if (!samples.isEmpty()) {
            from = to;
            continue;
        }
        // Every sample still to come is at or after to.
        quint64 next = entered < byStart.size() ? byStart.at(entered).first : none;
        if (!walking.empty())
            next = qMin(next, walking.front().nextTime());
        from = next;
    }
    // A run still open at the end of the data is not recorded.
}

QVector<DataTransaction> corvaneData::walkSamples(int i)
{
    QVector<DataTransaction> out;
    {
        QMutexLocker locker(dataMutex.data());
        if (i < 0 || i >= blocks.size())
            return out;
        dataBlock &b = blocks[i];
        const bool wasLoaded = b.isLoaded();
        b.searchData(out, 0, none);
        // A block read only for the walk goes again (the last three stay).
        if (!wasLoaded && i < blocks.size() - 3)
            b.unload();
    }
    if (!std::is_sorted(out.cbegin(), out.cend(), sampleTimeLess))
        std::stable_sort(out.begin(), out.end(), sampleTimeLess);
    return out;
}

void corvaneData::reanalyseEventData()
{
    std::unique_ptr<userProgress> progress = userPrompt::instance()->progress(
        QCoreApplication::translate("corvaneData", "Reanalysing Event Data"), false, true);

    // A list of its own, as its events are changed below (see lockedShare.h).
    QVector<arcEvent> list;
    {
        QMutexLocker locker(eventMutex.data());
        list = QVector<arcEvent>(events.cbegin(), events.cend());
    }
    lockedShare<QList<runRecord>> runShare;
    sensorConfiguration settings;
    Recipe current;
    {
        QMutexLocker locker(dataMutex.data());
        runShare.takeLocked(dataMutex, runsReanalysed ? reanalysisRuns : runs);
        settings = analysisConfiguration;
        current = recipe;
    }
    const QList<runRecord> &runList = runShare.get();
    progress->setRange(0, list.size());
    progress->processEvents();

    // Recipe skip time in seconds; the configuration's start skip in milliseconds.
    const bool fromRecipe = !current.isEmpty() && !current.isDefault();
    const qint64 margin = qint64(settings.refreshRate) * 1000;
    const qint64 skip = fromRecipe ? qint64(current.skipTime(0)) * 1000000
                                   : qint64(settings.skipStartTime) * 1000;
    // The settings may come from a sensor as they are: each is held to the range
    // of the int it becomes.
    const int threshold = wholeVolts(settings.signalBaseThreshold);
    if (double(threshold) != std::trunc(settings.signalBaseThreshold))
        qDebug() << "corvaneData::reanalyseEventData: signal base threshold"
                 << settings.signalBaseThreshold << "taken as" << threshold;
    const int window = fromRecipe ? current.noiseFilterLength(0) : boundedInt(settings.noiseFilterLength);
    const int maxLength1 = fromRecipe ? current.eventMaxLen1(0) : boundedInt(settings.eventMaxLength[0]);
    const int maxLength2 = fromRecipe ? current.eventMaxLen2(0) : boundedInt(settings.eventMaxLength[1]);
    const int maxLength3 = fromRecipe ? current.eventMaxLen3(0) : boundedInt(settings.eventMaxLength[2]);
    const int minAmp1 = fromRecipe ? current.eventMinAmp1(0) : boundedInt(settings.eventMinAmplitude[0]);
    const int minAmp2 = fromRecipe ? current.eventMinAmp2(0) : boundedInt(settings.eventMinAmplitude[1]);
    const int minAmp3 = fromRecipe ? current.eventMinAmp3(0) : boundedInt(settings.eventMinAmplitude[2]);

    const eventType switchOn(QStringLiteral("E_ON"));
    const eventType notAnEvent(QStringLiteral("NOTANEVENT"));
    const eventType snapshot(QStringLiteral("SNAP"));
    int position = 0;
    for (int i = 0; i < list.size(); ++i) {
        arcEvent &e = list[i];
        const quint64 start = e.getStart();
        const eventType *mark = nullptr;
        if (skip > 0 && e.getType() != switchOn) {
            while (position < runList.size() && runList.at(position).getEnd() < start)
                ++position;
            if (position >= runList.size()) {
                mark = &snapshot;
            } else if (inMarkWindow(start, runList.at(position).getStart(), margin, skip)) {
                mark = &notAnEvent;
            }
        }
        progress->setValue(i);
        e.classify(threshold, window, maxLength1, maxLength2, maxLength3, minAmp1, minAmp2,
                   minAmp3);
        if (mark)
            e.setClassifiedType(*mark);
    }

    {
        QMutexLocker locker(eventMutex.data());
        reanalysisEvents = std::move(list);
    }
    {
        QMutexLocker locker(dataMutex.data());
        eventsReanalysed = true;
        reanalysisShown = true;
    }
    progress->processEvents();
}

bool corvaneData::saveReanalysisFile(const sensorConfiguration &settings,
                                     const QString &baseFolder, const QString &sensorFolder)
{
    const QString dataFolder = baseFolder + sensorFolder;
    const QString path = dataFolder + QLatin1Char('/') + reanalysisFileName();
    if (!QDir(dataFolder).exists())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "UNABLE TO OPEN SAVE FILE";
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "Arc detect reanalysis file ;" << "V1.0.0" << '\n';
    out << "Configuration;" << qulonglong(QDateTime::currentMSecsSinceEpoch()) * 1000ULL << '\n';
    settings.writeText(out);
    out << "End Config;" << '\n';

    bool useResults = false;
    {
        QMutexLocker locker(dataMutex.data());
        const QList<runRecord> &list = runsReanalysed ? reanalysisRuns : runs;
        writeRunLines(out, list, writeVersion(rfOnEventVersion, list));
        useResults = eventsReanalysed;
    }
    bool ok = true;
    if (useResults) {
        QMutexLocker locker(eventMutex.data());
        QStringList lines;
        for (const arcEvent &e : qAsConst(reanalysisEvents)) {
            if (e.fileName().isEmpty()) {
                // Its event file was never written: the line could name no file.
                qDebug() << "corvaneData::saveReanalysisFile: event without a file left out"
                         << e.getStart();
                ok = false;
                continue;
            }
            lines.append(eventLine(e, sensorFolder));
        }
        out << "Event Data;" << lines.size() << '\n';
        for (const QString &line : qAsConst(lines))
            out << line << '\n';
        out << "End Events;" << '\n';
    } else {
        ok = writeEventSection(out, cleanPath(dataFolder), sensorFolder);
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit()) {
        qDebug() << "UNABLE TO OPEN SAVE FILE";
        return false;
    }
    return ok;
}

bool corvaneData::loadReanalysisFile(const QString &dataFolder, const QString &path)
{
    // Nothing changes unless the file can be read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;

    sensorConfiguration settings;
    {
        QMutexLocker locker(dataMutex.data());
        settings = configuration;
    }
    bool settingsRead = false;
    QVector<arcEvent> fileEvents;
    {
        QMutexLocker locker(eventMutex.data());
        fileTypeNames = eventTypeReader();
    }
    // The folder is listed once for the open: its event lines and the adoption after them.
    folderListing listing(dataFolder);
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QStringList fields = line.split(QLatin1Char(';'));
        if (line.contains(runKey)) {
            // Runs come back re-detected below.
            continue;
        }
        if (fields.at(0).contains(QLatin1String("Configuration"))) {
            settings.readText(in);
            settingsRead = true;
        } else if (!fields.contains(QStringLiteral("End Config"))
                   && fields.at(0).contains(QLatin1String("Event Data"))) {
            readEventLines(in, dataFolder, listing, fileEvents, false);
        }
    }
    file.close();

    {
        QMutexLocker locker(eventMutex.data());
        reanalysisEvents = fileEvents;
    }
    {
        QMutexLocker locker(dataMutex.data());
        eventsReanalysed = true;
        if (settingsRead)
            configuration = settings;
        rfOnThreshold = configuration.signalBaseThreshold;
    }
    updateTimeSpan();
    checkIntegrity(dataFolder, listing);
    reanalyseRuns();
    return true;
}

// ---------------------------------------------------------------------------
// What the session shows while it is in reanalysis mode

bool corvaneData::hasReanalysisResults()
{
    QMutexLocker locker(dataMutex.data());
    return runsReanalysed || eventsReanalysed;
}

bool corvaneData::isShowingReanalysis()
{
    QMutexLocker locker(dataMutex.data());
    return reanalysisShown && (runsReanalysed || eventsReanalysed);
}

void corvaneData::showReanalysis(bool on)
{
    QMutexLocker locker(dataMutex.data());
    reanalysisShown = on;
}

QVector<runRecord> corvaneData::getReanalysisRunsInInterval(quint64 start, quint64 end)
{
    QVector<runRecord> out;
    QMutexLocker locker(dataMutex.data());
    const QList<runRecord> &list = runsReanalysed ? reanalysisRuns : runs;
    for (const runRecord &r : list) {
        if (r.getStart() >= start && r.getStart() < end)
            out.append(r);
    }
    // Runs closed after the re-detection join the results.
    for (int i = runsReanalysed ? qMax(runsJoinedFrom, 0) : runs.size(); i < runs.size(); ++i) {
        const runRecord &r = runs.at(i);
        if (r.getStart() >= start && r.getStart() < end)
            out.append(r);
    }
    return out;
}

bool corvaneData::getReanalysisEventsInInterval(quint64 start, quint64 end,
                                                const QVector<eventType> &types,
                                                QVector<arcEvent *> &out)
{
    bool results = false;
    {
        QMutexLocker locker(dataMutex.data());
        results = eventsReanalysed;
    }
    if (!results)
        return getEventsInInterval(start, end, types, out);
    return eventsOfList(reanalysisEvents, &events, start, end, &types, out);
}

bool corvaneData::getReanalysisEventPointersInInterval(quint64 start, quint64 end,
                                                       QVector<arcEvent *> &out)
{
    bool results = false;
    {
        QMutexLocker locker(dataMutex.data());
        results = eventsReanalysed;
    }
    if (!results)
        return getEventPointersInInterval(start, end, out);
    return eventsOfList(reanalysisEvents, &events, start, end, nullptr, out);
}
