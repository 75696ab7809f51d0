#include "csvExportWriter.h"

#include "arcEvent.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <new>

const QString csvExportWriter::headerTitle = QStringLiteral("Corvane RF Event Detector Data Export");

namespace {

const QString progressSpaces = QStringLiteral("            ");

bool startsBefore(const arcEvent *e, quint64 t)
{
    return e->getStart() < t;
}

} // namespace

csvExportWriter::csvExportWriter(QTextStream &stream, QChar delimiter)
    : out(stream), d(delimiter), scratchStream(&scratch)
{
}

// ---------------------------------------------------------------------------
// Cells

QString csvExportWriter::formatMicroTimestamp(quint64 us)
{
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(qint64(us / 1000), Qt::LocalTime);
    QString s = dt.toString(QStringLiteral("dd-MMM-yyyy HH:mm:ss.zzz"))
                + QStringLiteral("%1").arg(us % 1000, 3, 10, QLatin1Char('0'));
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    return s;
}

float csvExportWriter::currentMagnitude(const DataTransaction &sample)
{
    return std::hypot(float(sample.currentReal), float(sample.currentImaginary));
}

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
    out << cell(s);
}

void csvExportWriter::number(double v)
{
    scratch.clear();
    scratchStream << v;
    scratchStream.flush();
    out << cell(scratch);
}

void csvExportWriter::number(quint64 v)
{
    out << cell(QString::number(v));
}

void csvExportWriter::delimiterOut()
{
    out << d;
}

void csvExportWriter::line(const QString &label, const QString &value)
{
    text(label);
    delimiterOut();
    text(value);
    out << '\n';
}

QVector<DataTransaction> csvExportWriter::samplesOf(arcEvent *event)
{
    try {
        return event->getFullSamples();
    } catch (const std::bad_alloc &) {
        qDebug() << "csvExportWriter: bad allocation loading the samples of the event at"
                 << event->getStart();
        return {};
    }
}

// ---------------------------------------------------------------------------
// Grouping

csvEventGrouping csvExportWriter::groupExportEvents(const QVector<arcEvent *> &events,
                                                    const QVector<eventType> &filter)
{
    csvEventGrouping g;
    for (const eventType &t : filter)
        g.eventsByType.insert(t.name(), QVector<arcEvent *>());
    for (arcEvent *e : events) {
        auto it = g.eventsByType.find(e->getTypeCached().name());
        if (it != g.eventsByType.end())
            it->append(e);
    }
    // QMap keys come in ascending order of their UTF-16 code units.
    for (auto it = g.eventsByType.cbegin(); it != g.eventsByType.cend(); ++it)
        g.typeNames.append(it.key());
    return g;
}

// ---------------------------------------------------------------------------
// Header and samples

void csvExportWriter::writeExportHeader(const csvExportHeader &h, const QString &title)
{
    text(headerTitle);
    out << '\n';
    line(QStringLiteral("Chamber"), h.chamber);
    line(QStringLiteral("Sensor"), h.sensor);
    line(QStringLiteral("Session"), h.session);
    line(QStringLiteral("Export Date"), h.exportDate.toString(Qt::TextDate));
    line(QStringLiteral("Exported Data"), title.isEmpty() ? QStringLiteral("unspecified") : title);
    line(QStringLiteral("Start Date Time"), h.startCrop.isValid() ? h.startCrop.toString(Qt::TextDate) : QString());
    line(QStringLiteral("End Date Time"), h.endCrop.isValid() ? h.endCrop.toString(Qt::TextDate) : QString());
    out << '\n';
    line(QStringLiteral("Number of RF-ONs"), QString::number(h.runCount));
    line(QStringLiteral("Total Context Points"), QString::number(h.sampleCount));
    line(QStringLiteral("Total Events"), QString::number(h.eventCount));
    out << '\n';
}

void csvExportWriter::writeSamplesFile(const csvExportHeader &h,
                                       const QVector<DataTransaction> &samples)
{
    writeExportHeader(h, QStringLiteral("Average Voltage Current measured over time"));
    if (samples.isEmpty())
        return;
    text(QStringLiteral("Date Time"));
    delimiterOut();
    text(QStringLiteral("Voltage (V)"));
    delimiterOut();
    text(QStringLiteral("Current (A)"));
    out << '\n';
    for (const DataTransaction &s : samples) {
        text(formatMicroTimestamp(s.time));
        delimiterOut();
        number(s.voltage);
        delimiterOut();
        number(double(currentMagnitude(s)));
        delimiterOut();
        out << '\n';
    }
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
    out << '\n';
    text(QStringLiteral("Event Summary"));
    out << '\n';
    text(QStringLiteral("Event Types"));
    delimiterOut();
    for (const QString &name : g.typeNames) {
        text(name);
        delimiterOut();
    }
    out << '\n';
    text(QStringLiteral("Event Counts"));
    delimiterOut();
    for (const QString &name : g.typeNames) {
        number(quint64(g.eventsByType.value(name).size()));
        delimiterOut();
    }
    out << '\n';
    out << '\n';
    writeEventWaveforms(g, progressParent);
}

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
    out << '\n';
}

void csvExportWriter::writeEventSampleCells(const QVector<DataTransaction> &samples, int j, int r,
                                            const QString &typeName)
{
    const DataTransaction &s = samples.at(r);
    if (r == 0) {
        text(typeName);
        delimiterOut();
        number(quint64(j + 1));
        delimiterOut();
        text(formatMicroTimestamp(s.time));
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
    if (shown.isEmpty())
        return;

    QVector<QVector<arcEvent *>> groups;
    for (const QString &name : shown)
        groups.append(g.eventsByType.value(name));

    int rows = samplesOf(groups.at(0).at(0)).size();
    if (rows == 0) {
        // The first event's samples could not be read: size the blocks by the largest
        // event instead of dropping every waveform.
        for (const QVector<arcEvent *> &group : groups) {
            for (arcEvent *e : group)
                rows = qMax(rows, samplesOf(e).size());
        }
    }

    auto *box = new QMessageBox(progressParent);
    box->setWindowTitle(QStringLiteral("Exporting Events ..."));
    box->setText(QStringLiteral("Export Progress:  >9 %") + progressSpaces);
    box->setModal(false);
    box->show();

    const int types = groups.size();
    QVector<QVector<DataTransaction>> blockSamples(types);
    for (int j = 0; j < largestGroup; ++j) {
        QApplication::processEvents();
        for (int t = 0; t < types; ++t) {
            const QVector<arcEvent *> &group = groups.at(t);
            blockSamples[t] = j < group.size() ? samplesOf(group.at(j)) : QVector<DataTransaction>();
        }
        for (int r = 0; r < rows; ++r) {
            for (int t = 0; t < types; ++t) {
                if (r < blockSamples.at(t).size())
                    writeEventSampleCells(blockSamples.at(t), j, r, shown.at(t));
                else
                    writeEmptyCells(6);
            }
            out << '\n';
        }
        // The samples were read only for this block.
        for (int t = 0; t < types; ++t) {
            if (j < groups.at(t).size())
                groups.at(t).at(j)->unloadIfSaved();
        }
        const int progress = (j + 1) * 100 / largestGroup;
        if (j + 1 == largestGroup)
            break;
        if (progress >= 10 && progress != 100)
            box->setText(QStringLiteral("Progress:  %1 %").arg(progress) + progressSpaces);
    }
    box->hide();
    delete box;
}

// ---------------------------------------------------------------------------
// RF-on runs

void csvExportWriter::writeRfOnFile(const csvExportHeader &h, const QVector<runRecord> &runs,
                                    const QVector<arcEvent *> &events,
                                    const QVector<QString> &typeNames)
{
    writeExportHeader(h, QStringLiteral("RF-ON Events"));
    if (runs.isEmpty())
        return;
    text(QStringLiteral("RF-ON Details"));
    out << '\n';
    for (const char *heading : {"Start time", "End Time", "Duration (us)", "Average Voltage (V)"}) {
        text(QLatin1String(heading));
        delimiterOut();
    }
    for (const QString &name : typeNames) {
        text(name);
        delimiterOut();
    }
    text(QStringLiteral("Total"));
    out << '\n';

    // An unset crop bound does not bound.
    const bool hasStart = h.startCrop.isValid();
    const bool hasEnd = h.endCrop.isValid();
    const qint64 cropStart = hasStart ? h.startCrop.toMSecsSinceEpoch() * 1000 : 0;
    const qint64 cropEnd = hasEnd ? h.endCrop.toMSecsSinceEpoch() * 1000 : 0;

    QVector<arcEvent *> sorted = events;
    if (!std::is_sorted(sorted.cbegin(), sorted.cend(),
                        [](const arcEvent *a, const arcEvent *b) { return a->getStart() < b->getStart(); }))
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const arcEvent *a, const arcEvent *b) { return a->getStart() < b->getStart(); });
    QVector<QString> names;
    names.reserve(sorted.size());
    for (arcEvent *e : qAsConst(sorted))
        names.append(e->getTypeCached().name());

    for (const runRecord &run : runs) {
        if (hasStart && (cropStart < 0 || run.getStart() < quint64(cropStart)))
            continue;
        if (hasEnd && (cropEnd < 0 || run.getEnd() > quint64(cropEnd)))
            continue;
        text(formatMicroTimestamp(run.getStart()));
        delimiterOut();
        text(formatMicroTimestamp(run.getEnd()));
        delimiterOut();
        number(quint64(run.getEnd() - run.getStart()));
        delimiterOut();
        number(run.averageStep().voltage);
        delimiterOut();

        // Events starting in [run start, run end], both ends included.
        const auto first = std::lower_bound(sorted.cbegin(), sorted.cend(), run.getStart(), startsBefore);
        QVector<quint64> counts(typeNames.size(), 0);
        for (auto it = first; it != sorted.cend() && (*it)->getStart() <= run.getEnd(); ++it) {
            const int k = typeNames.indexOf(names.at(int(it - sorted.cbegin())));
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
        out << '\n';
    }
}
