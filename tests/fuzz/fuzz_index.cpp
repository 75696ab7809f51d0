// Sensor index "index.dat": corvaneData::loadIndex in a sensor folder that
// holds the block and event files of a saved session.

#include "fuzz_session_fixture.h"
#include "fuzz_store_queries.h"

#include "pathcheck.h"

#include <QSet>
#include <QTextStream>

namespace {

// The type names a file's lines can give, as the index writer writes them:
// without double quotes, field-safe, compared ignoring case.
QString typeKey(QString name)
{
    name.remove(QLatin1Char('"'));
    return pathcheck::fieldSafe(name).toCaseFolded();
}

QSet<QString> typeKeysOfLines(const QByteArray &bytes, int field)
{
    QSet<QString> keys;
    QTextStream in(bytes, QIODevice::ReadOnly);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QStringList f = line.split(QLatin1Char(';'));
        if (f.size() > field && line.contains(QLatin1String("Event")))
            keys.insert(typeKey(f.at(field)));
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<corvaneData> store;
    const QString base = fuzzsupport::sensorFileFromInput(QStringLiteral("index.dat"), data, size, store);
    const QString folder = store->getFolder();
    const bool complete =
        store->loadIndex(base, fuzzsupport::sensorSerial, folder + QStringLiteral("/index.dat"));
    fuzzsupport::queryStore(*store);
    if (complete) {
        // An index taken as whole named every file of the folder: all they hold is there.
        QVector<DataTransaction> samples;
        store->getDataInInterval(0, std::numeric_limits<quint64>::max(), samples);
        FUZZ_CHECK(samples.size() == fuzzsupport::templateSamples);
        FUZZ_CHECK(store->eventCount() == fuzzsupport::templateEvents);
    }
    // Every event keeps the type name its line (or its event file) holds.
    const QString written = folder + QStringLiteral("/written.dat");
    store->saveIndex(base, fuzzsupport::sensorSerial, written);
    const QByteArray input = fuzzsupport::bytes(data, size);
    // The index is read in text mode, which drops carriage returns.
    QSet<QString> read = typeKeysOfLines(input, 4) + typeKeysOfLines(QByteArray(input).replace('\r', ""), 4);
    for (const QString &name : {QStringLiteral("E12"), QStringLiteral("E21")})
        read.insert(typeKey(name)); // the template's event files
    for (const QString &name : typeKeysOfLines(fuzzsupport::readFile(written), 4))
        FUZZ_CHECK(read.contains(name));
    return 0;
}
