// Block file: dataBlock::fromFile, then the block's queries.

#include "fuzz_support.h"

#include "DataTransaction.h"
#include "dataBlock.h"
#include "sensorIndexFormat.h"

#include <QtEndian>

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::init();
    const QString folder = fuzzsupport::freshFolder();
    const QString path = folder + QStringLiteral("/Block_0") + dataBlock::fileExtension();
    const QByteArray input = fuzzsupport::bytes(data, size);
    FUZZ_CHECK(fuzzsupport::writeFile(path, input));

    dataBlock block;
    const bool ok = block.fromFile(folder, path);
    if (ok) {
        // A block read as whole holds every sample its header counts, and no more
        // than the file's bytes can carry.
        const uchar *h = reinterpret_cast<const uchar *>(input.constData());
        FUZZ_CHECK(input.size() >= dataBlock::headerSize);
        FUZZ_CHECK(block.sampleCount() == qFromBigEndian<qint32>(h + 8));
        FUZZ_CHECK(block.sampleCount() <= dataBlock::maxSamplesPerBlock);
    }
    FUZZ_CHECK(qint64(block.sampleCount()) * 40 <= qMax(0, input.size() - dataBlock::headerSize));

    QVector<DataTransaction> out;
    block.searchData(out, 0, std::numeric_limits<quint64>::max());
    FUZZ_CHECK(out.size() <= block.sampleCount());
    QList<runRecord> runs;
    block.searchRFONEvents(runs, 1.0);

    quint64 first = 0;
    quint64 last = 0;
    sensorIndexFormat::blockFileSpan(path, first, last);
    return 0;
}
