/*
 * Writes samples, events and RF-on runs as delimited text. Each file starts with
 * writeExportHeader; samples and runs are then pulled from a csvExportSource through callbacks,
 * while events come as pointers, grouped by type for the event table. Cells are appended as UTF-8
 * to one buffer, and flush hands it to the stream: flush(false) after a row waits for a full
 * buffer, a plain flush ends a section. Text cells pass through cell for quoting; numbers and
 * times take shorter paths that must quote alike. The stream must outlive the writer, whose
 * destructor flushes.
 */
#include "csvExportWriter.h"

#include "arcEvent.h"
#include "numberText.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QSet>
#include <QTextCodec>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

const QString csvExportWriter::headerTitle = QStringLiteral("Corvane RF Event Detector Data Export");

namespace {

const QString progressSpaces = QStringLiteral("            ");
// The buffer is handed to the stream once it holds this much.
const int bufferBytes = 1 << 20;
const int utf8Mib = 106;

// Compares an event with a bare time, the mixed form std::lower_bound needs to search events by a
// run's start.
bool startsBefore(const arcEvent *e, quint64 t)
{
    return e->getStart() < t;
}

} // namespace

// asciiDelimiter is 0 for a delimiter outside ASCII. Number and time digits cannot contain such a
// character, so 0 switches their quoting checks off.
csvExportWriter::csvExportWriter(QTextStream &stream, QChar delimiter)
    : out(stream), d(delimiter), delimiterBytes(QString(delimiter).toUtf8()),
      asciiDelimiter(delimiter.unicode() < 0x80 ? char(delimiter.unicode()) : 0)
{
    buffer.reserve(bufferBytes + 4096);
}

csvExportWriter::~csvExportWriter()
{
    flush();
}

void csvMemorySource::readSamples(const std::function<bool(const QVector<DataTransaction> &)> &f)
{
    if (!samples.isEmpty())
        f(samples);
}

void csvMemorySource::readRuns(const std::function<void(const runRecord &)> &f)
{
    for (const runRecord &r : qAsConst(runs))
        f(r);
}

// ---------------------------------------------------------------------------
// Cells

QString csvExportWriter::formatMicroTimestamp(quint64 us)
{
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(qint64(us / 1000), Qt::LocalTime);
    // zzz prints the milliseconds and the remainder adds three more digits: 1500000000123456 us
    // splits into 1500000000123 ms and 456, which ends the text in ".123456". Zero padding keeps a
    // remainder of 7 as "007".
    QString s = dt.toString(QStringLiteral("dd-MMM-yyyy HH:mm:ss.zzz"))
                + QStringLiteral("%1").arg(us % 1000, 3, 10, QLatin1Char('0'));
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    return s;
}

float csvExportWriter::currentMagnitude(const DataTransaction &sample)
{
    return std::hypot(float(sample.currentReal), float(sample.currentImaginary));
}

// Returns s unchanged unless it holds the delimiter, a double quote or a line break. Otherwise
// inner quotes are doubled before the outer pair is added, so that the outer pair is not doubled
// too: a"b becomes "a""b".
QString csvExportWriter::cell(const QString &s) const
{
    bool quote = false;
    for (const QChar c : s) {
        if (c == d || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return s;
    QString q = s;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

void csvExportWriter::text(const QString &s)
{
    buffer += cell(s).toUtf8();
}

// Appends the range [begin, end), which needs no terminator. The delimiter can occur in a number:
// with '.' as the delimiter, 1.5 goes out inside double quotes.
void csvExportWriter::ascii(const char *begin, const char *end)
{
    // Numbers and time digits hold no double quote, CR or LF: only the delimiter quotes them.
    const bool quote = asciiDelimiter != 0 && std::memchr(begin, asciiDelimiter, size_t(end - begin));
    if (quote)
        buffer += '"';
    buffer.append(begin, int(end - begin));
    if (quote)
        buffer += '"';
}

void csvExportWriter::number(double v)
{
    char text[numberText::maxLength];
    ascii(text, numberText::writeDouble(text, v));
}

void csvExportWriter::number(quint64 v)
{
    char text[numberText::maxLength];
    ascii(text, numberText::writeUnsigned(text, v));
}

// Gives the same cell as text(formatMicroTimestamp(us)) with less formatting. The text up to the
// decimal point is kept for the current second; a new second in the same local minute changes two
// digits of it where that is possible, and other seconds are formatted in full. The six fraction
// digits are added per call.
void csvExportWriter::timestamp(quint64 us)
{
    const qint64 second = qint64(us / 1000000);
    if (second != cachedSecond) {
        cachedSecond = second;
        // The local fields as the toolkit takes them for local time.
        const time_t t = time_t(second);
        struct tm local;
        const bool fields = localtime_r(&t, &local) && local.tm_sec >= 0 && local.tm_sec < 60;
        // Packs the local fields into one number. Each factor exceeds its field's largest value,
        // so two different minutes never share a key: the hour and minute part is 14 * 64 + 5 =
        // 901 for 14:05 and 902 for 14:06. -1 stands for no usable fields.
        const qint64 minute = fields ? ((((qint64(local.tm_year) * 16 + local.tm_mon) * 32
                                          + local.tm_mday) * 32 + local.tm_hour) * 64 + local.tm_min)
                                     : -1;
        const int size = secondText.size();
        // The text ends in two second digits and the point, so the digits sit at size - 3 and size
        // - 2. The two flags need no update, since a minute is cached only if no digit is the
        // delimiter.
        if (minute >= 0 && minute == cachedMinute) {
            secondText[size - 3] = char('0' + local.tm_sec / 10);
            secondText[size - 2] = char('0' + local.tm_sec % 10);
        } else {
            // The text of the second's first microsecond, less its six zero digits.
            const QString whole = formatMicroTimestamp(quint64(second) * 1000000);
            const QString head = whole.left(whole.size() - 6);
            // Quoting only wraps the text when it holds no quote, CR or LF.
            secondUsable = whole.endsWith(QLatin1String(".000000"))
                           && !head.contains(QLatin1Char('"')) && !head.contains(QLatin1Char('\r'))
                           && !head.contains(QLatin1Char('\n'));
            secondText = head.toUtf8();
            secondQuoted = head.contains(d);
            // Later seconds of this minute patch the digits before the point, when they
            // are where they are expected and no digit is a delimiter.
            const int n = secondText.size();
            const bool patchable = fields && secondUsable && n >= 3
                                   && secondText.at(n - 3) == char('0' + local.tm_sec / 10)
                                   && secondText.at(n - 2) == char('0' + local.tm_sec % 10)
                                   && !(asciiDelimiter >= '0' && asciiDelimiter <= '9');
            cachedMinute = patchable ? minute : -1;
        }
    }
    if (!secondUsable) {
        text(formatMicroTimestamp(us));
        return;
    }
    const quint32 fraction = quint32(us % 1000000);
    char digits[6];
    // Fills from the right, which leaves leading zeros: 4567 becomes "004567".
    for (int i = 5, f = int(fraction); i >= 0; --i, f /= 10)
        digits[i] = char('0' + f % 10);
    // A digit as delimiter can appear in the fraction alone, which secondQuoted does not cover;
    // the general path then quotes the whole cell.
    if (asciiDelimiter >= '0' && asciiDelimiter <= '9'
        && std::memchr(digits, asciiDelimiter, sizeof digits)) {
        text(formatMicroTimestamp(us));
        return;
    }
    if (secondQuoted)
        buffer += '"';
    buffer += secondText;
    buffer.append(digits, sizeof digits);
    if (secondQuoted)
        buffer += '"';
}

void csvExportWriter::delimiterOut()
{
    buffer += delimiterBytes;
}

void csvExportWriter::newline()
{
    buffer += '\n';
}

void csvExportWriter::line(const QString &label, const QString &value)
{
    text(label);
    delimiterOut();
    text(value);
    newline();
}

// With full false, a buffer below bufferBytes is left to grow, so that rows go out in large
// blocks.
void csvExportWriter::flush(bool full)
{
    if (buffer.isEmpty() || (!full && buffer.size() < bufferBytes))
        return;
    QIODevice *device = out.device();
    if (device && out.codec() && out.codec()->mibEnum() == utf8Mib) {
        // Text already waiting in the stream must reach the device before the bytes written past
        // it, or the order would break. With another codec, the branch below lets the stream do
        // the encoding.
        out.flush();
        // A short write is recorded in the stream's status, since the stream did not do the write
        // itself; writeSamplesFile reads it to tell the source to stop.
        if (device->write(buffer) != buffer.size())
            out.setStatus(QTextStream::WriteFailed);
    } else {
        out << QString::fromUtf8(buffer);
    }
    // Keeps the capacity reserved in the constructor for the next block.
    buffer.resize(0);
}

QVector<DataTransaction> csvExportWriter::samplesOf(const arcEvent *event)
{
    // A copy reads the samples: the event itself stays as it is.
    arcEvent copy = *event;
    // One event too large for memory does not end the export: its samples come back empty and its
    // cells are left blank.
    try {
        return copy.getFullSamples();
    } catch (const std::bad_alloc &) {
        qDebug() << "csvExportWriter: bad allocation loading the samples of the event at"
                 << event->getStart();
        return {};
    }
}

// ---------------------------------------------------------------------------
// Grouping

csvEventGrouping csvExportWriter::groupExportEvents(const QVector<const arcEvent *> &events,
                                                    const QVector<eventType> &filter)
{
    csvEventGrouping g;
    // Inserting the filter's types first keeps types without events, with a count of 0, and lets
    // the loop below drop events whose type is not in the filter.
    for (const eventType &t : filter)
        g.eventsByType.insert(t.name(), QVector<const arcEvent *>());
    for (const arcEvent *e : events) {
        auto it = g.eventsByType.find(e->getType().name());
        if (it != g.eventsByType.end())
            it->append(e);
    }
    // QMap keys come in ascending order of their UTF-16 code units.
    for (auto it = g.eventsByType.cbegin(); it != g.eventsByType.cend(); ++it)
        g.typeNames.append(it.key());
    return g;
}

csvEventGrouping csvExportWriter::groupExportEvents(const QVector<arcEvent *> &events,
                                                    const QVector<eventType> &filter)
{
    return groupExportEvents(QVector<const arcEvent *>(events.cbegin(), events.cend()), filter);
}

// ---------------------------------------------------------------------------
// Header and samples

void csvExportWriter::writeExportHeader(const csvExportHeader &h, const QString &title)
{
    text(headerTitle);
    newline();
    line(QStringLiteral("Chamber"), h.chamber);
    line(QStringLiteral("Sensor"), h.sensor);
    line(QStringLiteral("Session"), h.session);
    line(QStringLiteral("Export Date"), h.exportDate.toString(Qt::TextDate));
    line(QStringLiteral("Exported Data"), title.isEmpty() ? QStringLiteral("unspecified") : title);
    line(QStringLiteral("Start Date Time"), h.startCrop.isValid() ? h.startCrop.toString(Qt::TextDate) : QString());
    line(QStringLiteral("End Date Time"), h.endCrop.isValid() ? h.endCrop.toString(Qt::TextDate) : QString());
    newline();
    line(QStringLiteral("Number of RF-ONs"), QString::number(h.runCount));
    line(QStringLiteral("Total Context Points"), QString::number(h.sampleCount));
    line(QStringLiteral("Total Events"), QString::number(h.eventCount));
    newline();
    flush();
}

void csvExportWriter::writeSamplesFile(const csvExportHeader &h, csvExportSource &source)
{
    writeExportHeader(h, QStringLiteral("Average Voltage Current measured over time"));
    bool headed = false; // no heading line without samples
    source.readSamples([&](const QVector<DataTransaction> &samples) {
        if (!headed && !samples.isEmpty()) {
            text(QStringLiteral("Date Time"));
            delimiterOut();
            text(QStringLiteral("Voltage (V)"));
            delimiterOut();
            text(QStringLiteral("Current (A)"));
            newline();
            headed = true;
        }
        for (const DataTransaction &s : samples) {
            timestamp(s.time);
            delimiterOut();
            number(s.voltage);
            delimiterOut();
            number(double(currentMagnitude(s)));
            delimiterOut();
            newline();
            flush(false);
        }
        // The result asks the source to go on or stop; a write error shows up once the buffer has
        // been handed over, not at the row itself.
        return out.status() == QTextStream::Ok;
    });
    flush();
}

void csvExportWriter::writeSamplesFile(const csvExportHeader &h,
                                       const QVector<DataTransaction> &samples)
{
    csvMemorySource source(samples, {});
    writeSamplesFile(h, source);
}

// ---------------------------------------------------------------------------
// Events

void csvExportWriter::writeEventsFile(const csvExportHeader &h, const csvEventGrouping &g,
                                      QWidget *progressParent)
{
    writeExportHeader(h, QStringLiteral("Events"));
    if (h.eventCount == 0)
        return;
    line(QStringLiteral("Total Events"), QString::number(h.eventCount));
    line(QStringLiteral("Total Context Points"), QString::number(h.sampleCount));
    newline();
    text(QStringLiteral("Event Summary"));
    newline();
    text(QStringLiteral("Event Types"));
    delimiterOut();
    for (const QString &name : g.typeNames) {
        text(name);
        delimiterOut();
    }
    newline();
    // Same order as the type row, so each count stands below its name; types without events show 0
    // here but get no columns in the waveform table.
    text(QStringLiteral("Event Counts"));
    delimiterOut();
    for (const QString &name : g.typeNames) {
        number(quint64(g.eventsByType.value(name).size()));
        delimiterOut();
    }
    newline();
    newline();
    writeEventWaveforms(g, progressParent);
}

// Repeats the six headings per type, so two types give 12 columns. writeEventSampleCells and
// writeEmptyCells(6) must fill the same six.
void csvExportWriter::writeEventTableHeading(const QVector<QString> &typeNames)
{
    static const char *const headings[] = {"Type", "Event", "Date Time", "Time (us)",
                                           "Voltage (V)", "Current (A)"};
    for (int t = 0; t < typeNames.size(); ++t) {
        for (const char *heading : headings) {
            text(QLatin1String(heading));
            delimiterOut();
        }
    }
    newline();
}

// Writes the six cells of row r for event j, counted from 0. Row 0 carries the type, the number j
// + 1, the start time and offset 0; later rows leave the first three blank and give the offset
// from the first sample, so 5000040 after 5000000 gives 40. The caller ensures that r is below the
// sample count.
void csvExportWriter::writeEventSampleCells(const QVector<DataTransaction> &samples, int j, int r,
                                            const QString &typeName)
{
    const DataTransaction &s = samples.at(r);
    if (r == 0) {
        text(typeName);
        delimiterOut();
        number(quint64(j + 1));
        delimiterOut();
        timestamp(s.time);
        delimiterOut();
        number(quint64(0));
        delimiterOut();
    } else {
        writeEmptyCells(3);
        number(quint64(s.time - samples.at(0).time));
        delimiterOut();
    }
    number(s.voltage);
    delimiterOut();
    number(double(currentMagnitude(s)));
    delimiterOut();
}

void csvExportWriter::writeEmptyCells(int n)
{
    for (int i = 0; i < n; ++i)
        delimiterOut();
}

// Puts the types side by side and their events below each other: block j holds event j of each
// type. With 3 events of one type and 1 of another there are 3 blocks, and the second type's cells
// are blank in the last two. Types without events are left out, so the first group has a first
// event to size the blocks by.
void csvExportWriter::writeEventWaveforms(const csvEventGrouping &g, QWidget *progressParent)
{
    QVector<QString> shown;
    int largestGroup = 0;
    for (const QString &name : g.typeNames) {
        const int n = g.eventsByType.value(name).size();
        if (n > 0) {
            shown.append(name);
            largestGroup = qMax(largestGroup, n);
        }
    }
    writeEventTableHeading(shown);
    flush();
    if (shown.isEmpty())
        return;

    QVector<QVector<const arcEvent *>> groups;
    for (const QString &name : shown)
        groups.append(g.eventsByType.value(name));

    int rows = samplesOf(groups.at(0).at(0)).size();
    if (rows == 0) {
        // The first event's samples could not be read: size the blocks by the largest
        // event instead of dropping every waveform.
        for (const QVector<const arcEvent *> &group : groups) {
            for (const arcEvent *e : group)
                rows = qMax(rows, samplesOf(e).size());
        }
    }

    auto *box = new QMessageBox(progressParent);
    box->setWindowTitle(QStringLiteral("Exporting Events ..."));
    box->setText(QStringLiteral("Export Progress:  >9 %") + progressSpaces);
    box->setModal(false);
    box->show();

    const int types = groups.size();
    // Samples of one event per type, replaced at each block, which limits the memory held here to
    // one block.
    QVector<QVector<DataTransaction>> blockSamples(types);
    for (int j = 0; j < largestGroup; ++j) {
        QApplication::processEvents();
        for (int t = 0; t < types; ++t) {
            const QVector<const arcEvent *> &group = groups.at(t);
            blockSamples[t] = j < group.size() ? samplesOf(group.at(j)) : QVector<DataTransaction>();
        }
        for (int r = 0; r < rows; ++r) {
            for (int t = 0; t < types; ++t) {
                if (r < blockSamples.at(t).size())
                    writeEventSampleCells(blockSamples.at(t), j, r, shown.at(t));
                else
                    writeEmptyCells(6);
            }
            newline();
            flush(false);
        }
        const int progress = (j + 1) * 100 / largestGroup;
        if (j + 1 == largestGroup)
            break;
        if (progress >= 10 && progress != 100)
            box->setText(QStringLiteral("Progress:  %1 %").arg(progress) + progressSpaces);
    }
    flush();
    box->hide();
    delete box;
}

// ---------------------------------------------------------------------------
// RF-on runs

void csvExportWriter::writeRfOnFile(const csvExportHeader &h, const QVector<runRecord> &runs,
                                    const QVector<arcEvent *> &events,
                                    const QVector<QString> &typeNames)
{
    csvMemorySource source({}, runs);
    writeRfOnFile(h, source, QVector<const arcEvent *>(events.cbegin(), events.cend()), typeNames);
}

void csvExportWriter::writeRfOnFile(const csvExportHeader &h, csvExportSource &runs,
                                    const QVector<const arcEvent *> &events,
                                    const QVector<QString> &typeNames)
{
    writeExportHeader(h, QStringLiteral("RF-ON Events"));
    bool headed = false; // no heading lines without runs

    // An unset crop bound does not bound.
    const bool hasStart = h.startCrop.isValid();
    const bool hasEnd = h.endCrop.isValid();
    const qint64 cropStart = hasStart ? h.startCrop.toMSecsSinceEpoch() * 1000 : 0;
    const qint64 cropEnd = hasEnd ? h.endCrop.toMSecsSinceEpoch() * 1000 : 0;

    // A sorted copy, as the binary search per run needs ascending starts. columns is built from it
    // afterwards and shares its index, so the order must not change later.
    QVector<const arcEvent *> sorted = events;
    const auto earlier = [](const arcEvent *a, const arcEvent *b) { return a->getStart() < b->getStart(); };
    if (!std::is_sorted(sorted.cbegin(), sorted.cend(), earlier))
        std::stable_sort(sorted.begin(), sorted.end(), earlier);
    // Column of each event's type (-1: none).
    QVector<int> columns;
    columns.reserve(sorted.size());
    for (const arcEvent *e : qAsConst(sorted))
        columns.append(typeNames.indexOf(e->getType().name()));

    runs.readRuns([&](const runRecord &run) {
        // Comes before the crop checks, so the headings appear even when the crop drops each run.
        if (!headed) {
            text(QStringLiteral("RF-ON Details"));
            newline();
            for (const char *heading : {"Start time", "End Time", "Duration (us)", "Average Voltage (V)"}) {
                text(QLatin1String(heading));
                delimiterOut();
            }
            for (const QString &name : typeNames) {
                text(name);
                delimiterOut();
            }
            text(QStringLiteral("Total"));
            newline();
            headed = true;
        }
        if (hasStart && (cropStart < 0 || run.getStart() < quint64(cropStart)))
            return;
        // A run that ends after the crop is dropped whole, not cut: with an end of 200, a run from
        // 150 to 250 gives no row. A bound before 1970 is negative and is tested first, since as
        // quint64 it would be huge and let runs pass.
        if (hasEnd && (cropEnd < 0 || run.getEnd() > quint64(cropEnd)))
            return;
        timestamp(run.getStart());
        delimiterOut();
        timestamp(run.getEnd());
        delimiterOut();
        number(quint64(run.getEnd() - run.getStart()));
        delimiterOut();
        number(run.averageStep().voltage);
        delimiterOut();

        // Events starting in [run start, run end], both ends included.
        const auto first = std::lower_bound(sorted.cbegin(), sorted.cend(), run.getStart(), startsBefore);
        QVector<quint64> counts(typeNames.size(), 0);
        for (auto it = first; it != sorted.cend() && (*it)->getStart() <= run.getEnd(); ++it) {
            // The distance from the start of sorted is also the index into columns. For a run from
            // 100 to 200, events starting at 100, 150 and 200 are visited and one at 201 ends the
            // loop; an event without a column is missing from the total too.
            const int k = columns.at(int(it - sorted.cbegin()));
            if (k >= 0)
                ++counts[k];
        }
        quint64 total = 0;
        for (quint64 c : qAsConst(counts)) {
            number(c);
            delimiterOut();
            total += c;
        }
        number(total);
        newline();
        flush(false);
    });
    flush();
}
