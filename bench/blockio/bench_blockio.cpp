// Block files: 100 full blocks written to and read back from their block files,
// against writing and reading the same bytes with one plain write and read per
// file. A block file is committed through QSaveFile, which syncs it to the disk,
// so the plain write is followed by fsync as well (the same durability); a plain
// write without fsync is shown beside it. Every file is dropped from the page
// cache before it is read, so that both reads come from the disk.
// Target: at least half of the plain rate, both ways.

#include "dataBlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int blockCount = 100;
const quint64 t0 = 1700000000000000ULL;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Drops the file's pages from the page cache (they are clean: the file was synced).
void dropFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

dataBlock fullBlock(int b)
{
    QVector<DataTransaction> samples;
    samples.reserve(dataBlock::maxSamplesPerBlock);
    for (int i = 0; i < dataBlock::maxSamplesPerBlock; ++i) {
        const quint64 t = t0 + quint64(b * dataBlock::maxSamplesPerBlock + i) * 100000ULL;
        DataTransaction s(t, 13560000.0, 200.0 + i % 11, 1.5, -0.25);
        s.pulsePeriod = 100.0;
        s.numberOfPulses = i % 5;
        s.pulseSlot1[0] = 150.0;
        s.eventCounts[2] = i % 3;
        samples.append(s);
    }
    dataBlock block;
    block.insert(samples, nullptr, nullptr);
    return block;
}

struct figures
{
    double write = 0; // bytes per second
    double read = 0;
    double unsyncedWrite = 0; // plain write without fsync, for reference
};

figures blockRun(QVector<dataBlock> &blocks, const QString &folder, qint64 *bytes)
{
    figures f;
    QElapsedTimer timer;
    timer.start();
    for (int b = 0; b < blocks.size(); ++b)
        blocks[b].toFile(folder, QStringLiteral("block_%1.corvanedata").arg(b + 1));
    const double writeSeconds = timer.nsecsElapsed() / 1e9;

    *bytes = 0;
    for (int b = 0; b < blocks.size(); ++b) {
        const QString path = QDir(folder).filePath(QStringLiteral("block_%1.corvanedata").arg(b + 1));
        *bytes += QFileInfo(path).size();
        dropFromCache(path);
    }

    QVector<dataBlock> back(blocks.size());
    timer.restart();
    int samples = 0;
    for (int b = 0; b < blocks.size(); ++b) {
        back[b].fromFile(folder, QDir(folder).filePath(QStringLiteral("block_%1.corvanedata").arg(b + 1)));
        samples += back[b].sampleCount();
    }
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    if (samples != blocks.size() * dataBlock::maxSamplesPerBlock)
        std::printf("block files lost samples: %d\n", samples);
    f.write = *bytes / writeSeconds;
    f.read = *bytes / readSeconds;
    return f;
}

figures plainRun(const QString &folder, qint64 bytesPerFile)
{
    figures f;
    QByteArray payload(int(bytesPerFile), '\x5a');
    QElapsedTimer timer;
    timer.start();
    // The same bytes made durable, as a block file's commit makes them.
    for (int b = 0; b < blockCount; ++b) {
        QFile file(QDir(folder).filePath(QStringLiteral("plain_%1.bin").arg(b + 1)));
        file.open(QIODevice::WriteOnly);
        file.write(payload);
        file.flush();
        ::fsync(file.handle());
        file.close();
    }
    const double writeSeconds = timer.nsecsElapsed() / 1e9;

    timer.restart();
    for (int b = 0; b < blockCount; ++b) {
        QFile file(QDir(folder).filePath(QStringLiteral("unsynced_%1.bin").arg(b + 1)));
        file.open(QIODevice::WriteOnly);
        file.write(payload);
        file.close();
    }
    f.unsyncedWrite = double(blockCount) * bytesPerFile / (timer.nsecsElapsed() / 1e9);

    for (int b = 0; b < blockCount; ++b)
        dropFromCache(QDir(folder).filePath(QStringLiteral("plain_%1.bin").arg(b + 1)));
    // The bytes read are kept, as the blocks keep their samples.
    QVector<QByteArray> kept(blockCount);
    qint64 total = 0;
    timer.restart();
    for (int b = 0; b < blockCount; ++b) {
        QFile file(QDir(folder).filePath(QStringLiteral("plain_%1.bin").arg(b + 1)));
        file.open(QIODevice::ReadOnly);
        kept[b] = file.readAll();
        total += kept[b].size();
    }
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    f.write = double(blockCount) * bytesPerFile / writeSeconds;
    f.read = double(total) / readSeconds;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    QTemporaryDir dir;
    QVector<dataBlock> blocks;
    for (int b = 0; b < blockCount; ++b)
        blocks.append(fullBlock(b));

    figures best;
    figures bestPlain;
    qint64 bytes = 0;
    for (int round = 0; round < 3; ++round) {
        const figures f = blockRun(blocks, dir.path(), &bytes);
        const figures p = plainRun(dir.path(), bytes / blockCount);
        best.write = qMax(best.write, f.write);
        best.read = qMax(best.read, f.read);
        bestPlain.write = qMax(bestPlain.write, p.write);
        bestPlain.read = qMax(bestPlain.read, p.read);
        bestPlain.unsyncedWrite = qMax(bestPlain.unsyncedWrite, p.unsyncedWrite);
    }
    const double mb = 1024.0 * 1024.0;
    std::printf("%d block files of %d samples, %.1f MB in all\n", blockCount,
                dataBlock::maxSamplesPerBlock, bytes / mb);
    std::printf("write: blocks %.0f MB/s, plain write + fsync %.0f MB/s, ratio %.3f\n", best.write / mb,
                bestPlain.write / mb, best.write / bestPlain.write);
    std::printf("       (plain write without fsync: %.0f MB/s, blocks reach %.3f of it)\n",
                bestPlain.unsyncedWrite / mb, best.write / bestPlain.unsyncedWrite);
    std::printf("read from the disk (page cache dropped): blocks %.0f MB/s, plain read %.0f MB/s, ratio %.3f\n", best.read / mb,
                bestPlain.read / mb, best.read / bestPlain.read);
    std::printf("target: >= 0.5 both ways; ratio below is the smaller of the two\n");
    std::printf("ratio: %.3f\n", qMin(best.write / bestPlain.write, best.read / bestPlain.read));
    return 0;
}
