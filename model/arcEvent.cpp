/*
 * Keeps one recorded event in memory and in its own binary file. The raw trace is the source:
 * binAverage condenses it into the filtered trace, which in turn feeds the three summary samples
 * and, in classify, the type. Traces can be dropped and read back from the path; loaded tells
 * whether they are held, and unsaved traces have to pass through toFile before unloadIfSaved
 * releases them. The type stored in the file is kept apart from the one found by classification,
 * and getType chooses between the two.
 */
#include "arcEvent.h"

#include "fileio.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

const QString notAnEventName = QStringLiteral("NOTANEVENT");

std::atomic<quint64> fileReadCount{0};

} // namespace

QString arcEvent::fileExtension()
{
    return QStringLiteral(".corvaneevent");
}

// Now in UTC: a local time costs a look at the system's time zone file each
// time, and the index reader makes one event per line.
arcEvent::arcEvent()
    : typeCached(false), lastAccess(QDateTime::currentDateTimeUtc()), start(0), sampleInterval(1),
      unsaved(false), loaded(false), eventFlag(false), fileWindow(1), classified(false),
      window(1)
{
}

arcEvent::arcEvent(quint64 start, int sampleInterval, const QVector<float> &voltage,
                   const QVector<float> &currentReal, const QVector<float> &currentImaginary,
                   eventType type, int filterWindow)
    : typeCached(false), fileType(type), start(start), sampleInterval(qMax(sampleInterval, 1)),
      unsaved(true), loaded(true), eventFlag(true), fileWindow(filterWindow), classified(false),
      window(filterWindow)
{
    const int n = qMin(voltage.size(), qMin(currentReal.size(), currentImaginary.size()));
    if (n != voltage.size() || n != currentReal.size() || n != currentImaginary.size())
        qDebug() << "arcEvent: traces of unequal length" << voltage.size() << currentReal.size()
                 << currentImaginary.size() << "- using" << n << "samples";
    raw.reserve(n);
    for (int i = 0; i < n; ++i)
        raw.append(DataTransaction(start + quint64(i) * quint64(this->sampleInterval), 0.0,
                                   voltage.at(i), currentReal.at(i), currentImaginary.at(i)));
    if (n > 0) {
        updateFiltered();
        computeSummaries(filtered);
    }
}

// Prepares an event that knows its start and type but holds no traces; a later load() fetches them
// from the path. Until then the sample interval and file type keep their former values.
bool arcEvent::initFromSummary(const QString &filePath, quint64 eventStart, eventType type,
                               int filterWindow)
{
    if (filePath.isEmpty()) {
        qDebug() << "Path empty from summary";
        return false;
    }
    path = filePath;
    start = eventStart;
    classified = true;
    classifiedType = type;
    window = filterWindow;
    eventFlag = true;
    loaded = false;
    unsaved = false;
    return true;
}

void arcEvent::setSummaries(quint64 minTime, double minFrequency, double minVoltage,
                            double minReal, double minImaginary, quint64 maxTime,
                            double maxFrequency, double maxVoltage, double maxReal,
                            double maxImaginary, quint64 avgTime, double avgFrequency,
                            double avgVoltage, double avgReal, double avgImaginary)
{
    minimumSample = DataTransaction(minTime, minFrequency, minVoltage, minReal, minImaginary);
    maximumSample = DataTransaction(maxTime, maxFrequency, maxVoltage, maxReal, maxImaginary);
    averageSample = DataTransaction(avgTime, avgFrequency, avgVoltage, avgReal, avgImaginary);
}

void arcEvent::setSummaries(const DataTransaction &minimum, const DataTransaction &maximum,
                            const DataTransaction &average)
{
    minimumSample = minimum;
    maximumSample = maximum;
    averageSample = average;
}

eventType arcEvent::getType() const
{
    if (!eventFlag)
        return eventType(notAnEventName);
    return classified ? classifiedType : fileType;
}

// Overwrites all three copies, so the type holds whether or not the event is classified. The
// typeCached mark is left alone: a cache already valid now answers with the new type, and an unset
// one is still filled by getTypeCached.
void arcEvent::setType(eventType type)
{
    fileType = type;
    classifiedType = type;
    cachedType = type;
}

void arcEvent::setClassifiedType(eventType type)
{
    classifiedType = type;
    typeCached = false;
}

// The first call may read the file, because an event that is not loaded may not know its file type
// yet. Traces found loaded and saved are released once the type is noted.
eventType arcEvent::getTypeCached()
{
    if (typeCached)
        return cachedType;
    if (loaded) {
        cachedType = getType();
        typeCached = true;
        if (!unsaved)
            unload();
        return cachedType;
    }
    load();
    cachedType = getType();
    typeCached = true;
    return cachedType;
}

int arcEvent::filterWindow() const
{
    return classified ? window : fileWindow;
}

// One interval past the last sample: start 100, interval 2 and 5 samples give 110, though the last
// sample lies at 108. Without loaded traces the length is unknown and the start itself is
// returned.
quint64 arcEvent::endTime() const
{
    if (!loaded)
        return start;
    return start + quint64(raw.size()) * quint64(sampleInterval);
}

// First to last sample, so 8 in the example of endTime. load() reads the file even when traces are
// held; an event without a path keeps its traces because fromFile returns before touching them.
quint64 arcEvent::duration()
{
    load();
    if (raw.isEmpty())
        return 0;
    return raw.last().time - raw.first().time;
}

QString arcEvent::fileName() const
{
    if (path.isEmpty())
        return QString();
    return QFileInfo(path).fileName();
}

QVector<DataTransaction> arcEvent::getSamples()
{
    qDebug() << " === Get samples === ";
    if (!loaded && !load()) {
        qDebug() << "Failed to fully load data" << path;
        return raw;
    }
    lastAccess = QDateTime::currentDateTime();
    qDebug() << " Fully loaded" << lastAccess;
    if (filtered.isEmpty()) {
        qDebug() << "Filtered data is empty";
        qDebug() << " =================== ";
        return raw;
    }
    qDebug() << " =================== ";
    return filtered;
}

QVector<DataTransaction> arcEvent::getFullSamples()
{
    if (!loaded)
        loaded = load();
    lastAccess = QDateTime::currentDateTime();
    return raw;
}

bool arcEvent::load()
{
    if (path.isEmpty())
        qDebug() << "File path empty: full load()";
    return fromFile(path);
}

quint64 arcEvent::fileReads()
{
    return fileReadCount.load();
}

// Members change only after the header has passed its checks, so a file that cannot be opened or
// has a damaged header leaves the event's data as it was. A file cut short within its records does
// replace start, interval, type and traces, but not path, summaries or the unsaved mark.
bool arcEvent::fromFile(const QString &filePath)
{
    ++fileReadCount;
    if (filePath.isEmpty()) {
        qDebug() << "Path empty from file";
        return false;
    }
    QFile file;
    if (!fileio::openRegularFile(file, filePath)) {
        // Also when it is no regular file: a FIFO would hold the open for good.
        qDebug() << "FAILED TO OPEN EVENT: " << filePath;
        return false;
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_12);
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok || version > eventFileVersion || version <= 0) {
        qDebug() << " format is invalid/unknown";
        return false;
    }
    // Has to be settled before recordSize is asked and the records are read, as it decides how
    // many bytes a number takes.
    const QDataStream::FloatingPointPrecision precision =
        version == 3 ? QDataStream::SinglePrecision : QDataStream::DoublePrecision;
    in.setFloatingPointPrecision(precision);

    qint64 fileStart = 0;
    qint32 interval = 1;
    qint32 storedWindow = 1;
    QString typeName;
    qint32 n = 0;
    in >> fileStart;
    if (version >= 2)
        in >> interval;
    in >> storedWindow;
    // The stream would size the name by its length field alone: a length
    // beyond the file's bytes is damage, not an allocation.
    uchar nameLength[4];
    if (in.status() != QDataStream::Ok || file.peek(reinterpret_cast<char *>(nameLength), 4) != 4) {
        qDebug() << "arcEvent::fromFile: damaged header in" << filePath;
        return false;
    }
    // A serialized QString starts with its byte length, where 0xffffffff marks a null string. peek
    // leaves the position alone, so the name is still read whole below. The 4 taken off are the
    // length field itself: at position 20 of a 60-byte file the name may have 36 bytes at most.
    const quint32 nameBytes = qFromBigEndian<quint32>(nameLength);
    if (nameBytes != 0xffffffffu && qint64(nameBytes) > file.size() - file.pos() - 4) {
        qDebug() << "arcEvent::fromFile: damaged header in" << filePath;
        return false;
    }
    in >> typeName >> n;
    if (in.status() != QDataStream::Ok || n < 0) {
        qDebug() << "arcEvent::fromFile: damaged header in" << filePath;
        return false;
    }

    // Only records that are wholly present are read; the count never drives
    // an allocation larger than the file.
    const qint64 recordBytes = DataTransaction::recordSize(1, precision);
    const qint64 remaining = file.size() - file.pos();
    const int complete = int(qMin<qint64>(n, remaining / recordBytes));
    const int step = qMax(interval, 1);
    QVector<DataTransaction> trace;
    trace.reserve(complete);
    for (int i = 0; i < complete; ++i) {
        DataTransaction s;
        if (!s.readFromStream(1, in))
            break;
        s.time = quint64(fileStart) + quint64(i) * quint64(step);
        trace.append(s);
    }
    file.close();

    start = quint64(fileStart);
    sampleInterval = step;
    fileWindow = storedWindow;
    fileType = eventTypeReader().type(typeName);
    raw = trace;
    if (raw.isEmpty())
        filtered.clear();
    else
        updateFiltered();

    if (trace.size() < n) {
        // Keep what was read, but the event does not count as loaded: nothing
        // is written back from a damaged file.
        qDebug() << "fromfile: Failed to get sample " << trace.size() << " from file" << filePath;
        loaded = false;
        return false;
    }

    // Set before computeSummaries, which calls load() on an event not marked loaded and would come
    // straight back here.
    loaded = true;
    eventFlag = true;
    unsaved = false;
    path = filePath;
    computeSummaries(filtered);
    return true;
}

// A saved event is not written again to its own path. For another path, traces not in memory are
// first read from the old file. The header gets the file type, not the classified one, and path
// then moves to the new file.
bool arcEvent::toFile(const QString &filePath)
{
    if (filePath.isEmpty()) {
        qDebug() << "Path empty";
        return false;
    }
    if (filePath == path && !unsaved)
        return true;
    if (!loaded && !load())
        return false;

    // The old file stays in place until commit succeeds, and returning before that discards the
    // temporary one, so a failed write leaves the earlier contents on disk.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "arcEvent::toFile: cannot open" << filePath;
        return false;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_12);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << eventFileVersion << qint64(start) << qint32(sampleInterval) << qint32(fileWindow)
        << fileType.storedName() << qint32(raw.size());
    for (const DataTransaction &s : qAsConst(raw))
        s.writeToStream(1, out);
    if (out.status() != QDataStream::Ok || !file.commit()) {
        qDebug() << "arcEvent::toFile: write failed" << filePath;
        return false;
    }
    unsaved = false;
    path = filePath;
    return true;
}

bool arcEvent::unload()
{
    // Assigning new vectors gives the memory back, while clear() would keep the capacity. Unsaved
    // data is not tested for here; unloadIfSaved does that.
    raw = QVector<DataTransaction>();
    filtered = QVector<DataTransaction>();
    loaded = false;
    return true;
}

bool arcEvent::unloadIfSaved()
{
    if (!loaded) {
        // Drops what a failed read may have left behind.
        raw = QVector<DataTransaction>();
        filtered = QVector<DataTransaction>();
        return true;
    }
    if (unsaved)
        return false;
    return unload();
}

// Averages runs of b consecutive raw samples, b being the width w divided by the sample interval,
// rounded down but at least 1. With w = 10, interval 4 and 5 samples, b is 2 and L is 8: three
// bins, the last with a single sample, at start + 4, + 12 and + 20. Frequency is set to 0.
QVector<DataTransaction> arcEvent::binAverage(int w) const
{
    QVector<DataTransaction> out;
    const int n = raw.size();
    if (n == 0)
        return out;
    const quint64 s = quint64(qMax(sampleInterval, 1));
    quint64 b = quint64(quint32(w)) / s;
    if (b == 0)
        b = 1;
    const quint64 L = b * s;
    const quint64 bins = (quint64(n) + b - 1) / b;
    out.reserve(int(bins));
    for (quint64 k = 0; k < bins; ++k) {
        const quint64 from = k * b;
        const quint64 to = qMin<quint64>(quint64(n), from + b);
        double v = 0.0;
        double re = 0.0;
        double im = 0.0;
        for (quint64 i = from; i < to; ++i) {
            const DataTransaction &r = raw.at(int(i));
            v += r.voltage;
            re += r.currentReal;
            im += r.currentImaginary;
        }
        const double count = double(to - from);
        out.append(DataTransaction(start + k * L + L / 2, 0.0, v / count, re / count,
                                   im / count));
    }
    return out;
}

void arcEvent::updateFiltered()
{
    filtered = binAverage(window);
}

void arcEvent::refreshFiltered()
{
    if (!raw.isEmpty())
        updateFiltered();
}

QVector<DataTransaction> arcEvent::getFiltered(int w) const
{
    if (w == 0)
        return filtered;
    return binAverage(w);
}

void arcEvent::computeSummaries(const QVector<DataTransaction> &trace)
{
    if (!loaded)
        load();
    if (trace.isEmpty())
        return;
    setSummariesFrom(trace);
}

// first() needs a non-empty trace, which computeSummaries ensures. The times of the results are
// fixed offsets from the start and do not tell where an extreme lies.
void arcEvent::setSummariesFrom(const QVector<DataTransaction> &trace)
{
    const DataTransaction &f = trace.first();
    double mn[4] = {f.frequency, f.voltage, f.currentReal, f.currentImaginary};
    double mx[4] = {mn[0], mn[1], mn[2], mn[3]};
    double sum[4] = {0, 0, 0, 0};
    for (const DataTransaction &s : trace) {
        const double v[4] = {s.frequency, s.voltage, s.currentReal, s.currentImaginary};
        for (int c = 0; c < 4; ++c) {
            mn[c] = qMin(mn[c], v[c]);
            mx[c] = qMax(mx[c], v[c]);
            sum[c] += v[c];
        }
    }
    const double n = double(trace.size());
    minimumSample = DataTransaction(start + 20, mn[0], mn[1], mn[2], mn[3]);
    maximumSample = DataTransaction(start + 10, mx[0], mx[1], mx[2], mx[3]);
    averageSample = DataTransaction(start, sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n);
}

// Takes the mean of the first raw voltages as baseline, finds the first run of filtered voltages
// outside a band around it, and builds the type from the run's length and height. Baseline 200,
// peak 260 and trough 150 give an amplitude of 30 percent, which between limits 20 and 40 is class
// 2. Four bins of window 10 make length 40, which between limits 30 and 50 is class 2 as well:
// E22.
void arcEvent::classify(int threshold, int filterWindow, int maxLength1, int maxLength2,
                        int maxLength3, int minAmplitude1, int minAmplitude2, int minAmplitude3)
{
    if (getType().name().contains(QLatin1String("E_ON")))
        return;
    // An event whose samples cannot be read keeps its type.
    if (!loaded && !load()) {
        qDebug() << "arcEvent::classify: samples cannot be loaded, type kept" << path;
        return;
    }
    if (raw.isEmpty())
        return;

    // Reached only with samples at hand, so a failed read keeps the former classification. The
    // window must be set before updateFiltered, which averages with it.
    classified = true;
    window = filterWindow;
    typeCached = false;
    updateFiltered();

    const int baseCount = qMin(raw.size(), baselineSamples);
    double baseline = 0.0;
    for (int i = 0; i < baseCount; ++i)
        baseline += raw.at(i).voltage;
    baseline /= double(baseCount);

    // Past this test the baseline is above zero, since an unsigned threshold cannot be negative;
    // the division by it further down relies on that.
    if (baseline <= double(quint32(threshold))) {
        eventFlag = false;
        classifiedType = eventType(notAnEventName);
        return;
    }

    const double band = std::fabs(baseline * double(quint32(minAmplitude1))) / 100.0;
    const double upper = baseline + band;
    const double lower = baseline - band;
    auto outside = [&](double v) { return v >= upper || v <= lower; };

    int durationClass = 1;
    double peak = baseline;
    double trough = baseline;
    int k = 0;
    // A trace that never leaves the band ends this loop at its size; peak and trough then still
    // equal the baseline and the type becomes E11.
    while (k < filtered.size() && !outside(filtered.at(k).voltage))
        ++k;
    bool notAnEvent = false;
    if (k < filtered.size()) {
        quint64 length = 0;
        for (; k < filtered.size() && outside(filtered.at(k).voltage); ++k) {
            peak = qMax(peak, filtered.at(k).voltage);
            trough = qMin(trough, filtered.at(k).voltage);
            length += quint32(filterWindow);
        }
        // A run that reaches the end of the trace did not come back into the band, so its full
        // length is unknown; it is treated like one that is too long.
        if (k == filtered.size() || length > quint32(maxLength3)) {
            notAnEvent = true;
        } else if (length > quint32(maxLength2)) {
            durationClass = 3;
        } else if (length > quint32(maxLength1)) {
            durationClass = 2;
        }
    }

    if (notAnEvent) {
        eventFlag = false;
        classifiedType = eventType(notAnEventName);
    } else {
        const double amplitude = qMax(peak - baseline, baseline - trough) * 100.0 / baseline;
        const int amplitudeClass = 1 + (amplitude > double(quint32(minAmplitude2)) ? 1 : 0)
                                   + (amplitude > double(quint32(minAmplitude3)) ? 1 : 0);
        eventFlag = true;
        classifiedType = eventType(QStringLiteral("E%1%2").arg(durationClass).arg(amplitudeClass));
    }
    // The result lives in members that unload() does not touch, so the traces can go as long as
    // they are saved.
    if (loaded && !unsaved)
        unload();
}
