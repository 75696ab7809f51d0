#include "sensorIndexFormat.h"

#include "dataBlock.h"
#include "numberText.h"
#include "pathcheck.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <limits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace sensorIndexFormat {

const QString runKey = QStringLiteral("RFONEVENT");
const QString runKeyVersion1 = QStringLiteral("RFONEVENT_v1");
const QString backupPattern = QStringLiteral("%1.bakup");
const QString configFileName = QStringLiteral("config_last");

bool hasSlot2Values(const runRecord &run)
{
    for (const DataTransaction &s : run.steps()) {
        if (s.slot2OnTime != 0)
            return true;
        for (double v : s.pulseSlot2) {
            if (v != 0.0)
                return true;
        }
    }
    return false;
}

int writeVersion(int readVersion, const QList<runRecord> &runs)
{
    if (readVersion != 0)
        return 1;
    for (const runRecord &r : runs) {
        if (hasSlot2Values(r))
            return 1;
    }
    return 0;
}

void appendRunLine(QByteArray &out, const runRecord &r, int version)
{
    out += (version != 0 ? runKeyVersion1 : runKey).toLatin1();
    out += ';';
    numberText::appendUnsigned(out, r.getStart());
    out += ';';
    numberText::appendUnsigned(out, r.getEnd());
    out += ';';
    numberText::appendUnsigned(out, uint(r.stepCount()));
    out += ';';
    out += pathcheck::fieldSafe(r.getRecipe().name()).toUtf8();
    for (const DataTransaction &s : r.steps()) {
        for (double v : {s.voltage, s.currentImaginary, s.currentReal}) {
            out += ';';
            numberText::appendDouble(out, v);
        }
        out += ';';
        numberText::appendSigned(out, s.numberOfPulses);
        out += ';';
        numberText::appendSigned(out, s.slot1OnTime);
        out += ';';
        numberText::appendDouble(out, s.pulsePeriod);
        for (double v : s.pulseSlot1) {
            out += ';';
            numberText::appendDouble(out, v);
        }
        if (version != 0) {
            out += ';';
            numberText::appendSigned(out, s.slot2OnTime);
            for (double v : s.pulseSlot2) {
                out += ';';
                numberText::appendDouble(out, v);
            }
        }
    }
    out += '\n';
}

void writeRunLines(QTextStream &out, const QList<runRecord> &runs, int version)
{
    QByteArray lines;
    for (const runRecord &r : runs)
        appendRunLine(lines, r, version);
    out << QString::fromUtf8(lines);
}

int keyVersion(const QString &key)
{
    const int at = key.indexOf(QLatin1String("_v"));
    if (at < 0)
        return 0;
    return key.mid(at + 2).trimmed().toInt();
}

namespace {

void appendSummary(QByteArray &out, const DataTransaction &s)
{
    numberText::appendUnsigned(out, s.time);
    for (double v : {s.frequency, s.voltage, s.currentReal, s.currentImaginary}) {
        out += ';';
        numberText::appendDouble(out, v);
    }
}

} // namespace

void appendEventLine(QByteArray &out, const arcEvent &e, const QString &folderText)
{
    const eventType type = e.getType();
    out += "Event;";
    out += pathcheck::fieldSafe(folderText).toUtf8();
    out += ';';
    out += e.fileName().toUtf8();
    out += ';';
    numberText::appendUnsigned(out, e.getStart());
    out += ';';
    out += pathcheck::fieldSafe(type.storedName()).toUtf8();
    out += ';';
    numberText::appendSigned(out, type.storedIndex());
    out += ';';
    numberText::appendUnsigned(out, uint(e.filterWindow()));
    out += ';';
    appendSummary(out, e.minSummary());
    out += ';';
    appendSummary(out, e.maxSummary());
    out += ';';
    appendSummary(out, e.avgSummary());
    out += '\n';
}

QString eventLine(const arcEvent &e, const QString &folderText)
{
    QByteArray line;
    appendEventLine(line, e, folderText);
    line.chop(1);
    return QString::fromUtf8(line);
}

qint64 fileNumber(const QString &fileName)
{
    const QString number = fileName.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('_'), -1);
    bool ok = false;
    const qint64 n = qint64(number.toUInt(&ok));
    return ok ? n : -1;
}

bool isDataFileName(const QString &name, const QString &extension, const char *context)
{
    if (!pathcheck::checkComponent(name, context))
        return false;
    if (!name.endsWith(extension, Qt::CaseInsensitive)) {
        qDebug() << context << ": not a data file name" << name;
        return false;
    }
    return true;
}

QString joinPath(const QString &folder, const QString &name)
{
    QString p = folder + QLatin1Char('/') + name;
    return p.replace(QLatin1String("//"), QLatin1String("/"));
}

bool copyFileSafely(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // Chunk by chunk: the copy never holds the whole file in memory.
    QByteArray chunk;
    for (;;) {
        chunk = in.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError || !in.atEnd() || !out.flush()) {
        out.cancelWriting();
        return false;
    }
    // The copy keeps the time the source was written.
    out.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    return out.commit();
}

bool keepCommittedFile(const QString &source, const QString &target)
{
#ifdef Q_OS_UNIX
    if (!QFile::exists(target) || QFile::remove(target)) {
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
            return true;
    }
#endif
    return copyFileSafely(source, target);
}

bool indexIsComplete(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 tail = 64;
    if (file.size() > tail)
        file.seek(file.size() - tail);
    const QByteArray end = file.readAll().trimmed();
    return end.endsWith("End Events;");
}

bool blockFileSpan(const QString &path, quint64 &first, quint64 &last)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(12);
    if (header.size() != 12)
        return false;
    const uchar *h = reinterpret_cast<const uchar *>(header.constData());
    const qint32 layout = qFromBigEndian<qint32>(h);
    const qint32 count = qFromBigEndian<qint32>(h + 8);
    // The records a read of the block would keep; the time leads every layout.
    const int size = dataBlock::recordBytes(layout);
    const qint64 records = dataBlock::recordsToRead(layout, count, file.size(), nullptr);
    if (records <= 0)
        return false;

    quint64 lo = std::numeric_limits<quint64>::max();
    quint64 hi = 0;
    const qint64 chunkRecords = 1024;
    for (qint64 done = 0; done < records;) {
        const qint64 want = qMin(chunkRecords, records - done);
        const QByteArray bytes = file.read(want * size);
        const qint64 got = bytes.size() / size;
        const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
        for (qint64 r = 0; r < got; ++r, p += size) {
            const quint64 t = qFromBigEndian<quint64>(p);
            lo = qMin(lo, t);
            hi = qMax(hi, t);
        }
        done += got;
        if (got < want)
            break;
    }
    if (hi < lo)
        return false;
    first = lo;
    last = hi;
    return true;
}

} // namespace sensorIndexFormat
