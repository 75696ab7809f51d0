// The session: one store per sensor in a session folder, its index file
// "index.corvane_session" (versions "1.0.0" and "0.1.0"), the sensors'
// addresses in the settings, and damaged session folders.

#include "arcDataSession.h"
#include "sensorIndexFormat.h"
#include "sessiontestutil.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <sys/stat.h>

using namespace sessiontest;

namespace {

const quint64 endOfTime = std::numeric_limits<quint64>::max();
const QString sessionName = QStringLiteral("My Session");

QString serialOf(int i)
{
    return QStringLiteral("KX507-1325-E-%1").arg(101 + i);
}

QVariant setting(const QString &key)
{
    QSettings s;
    return s.value(QStringLiteral("connectionSettings/") + key);
}

void setSetting(const QString &key, const QVariant &value)
{
    QSettings s;
    s.setValue(QStringLiteral("connectionSettings/") + key, value);
}

struct sessionFolder
{
    QTemporaryDir tmp;
    QString base;
    QString index;

    sessionFolder()
    {
        base = tmp.path() + QLatin1Char('/') + sessionName;
        index = base + QStringLiteral("/index.corvane_session");
        QDir().mkpath(base);
    }

    // A new session: n sensors with 20500 samples (two blocks) and three events each.
    std::unique_ptr<arcDataSession> create(int n, int samplesEach = 20500)
    {
        auto s = std::make_unique<arcDataSession>();
        if (!s->saveSession(base, index, QString()))
            return nullptr;
        for (int i = 0; i < n; ++i) {
            corvaneData *store = s->addSensor(serialOf(i), QStringLiteral("CH-%1").arg(i),
                                              QStringLiteral("192.168.0.%1").arg(11 + i),
                                              QStringLiteral("80"));
            store->addData(samples(0, samplesEach, i));
            for (int e = 0; e < 3; ++e)
                store->addEvent(at(1000 * e) + 5, 10, eventTrace(e), eventTrace(e),
                                eventTrace(e), eventType(QStringLiteral("E1%1").arg(e + 1)));
        }
        if (!s->save())
            return nullptr;
        return s;
    }
    std::unique_ptr<arcDataSession> open(bool *ok = nullptr)
    {
        auto s = std::make_unique<arcDataSession>();
        const bool loaded = s->loadSession(base, index);
        if (ok)
            *ok = loaded;
        return s;
    }
    QString sensorFolder(int i) const { return base + QLatin1Char('/') + serialOf(i); }
};

// Inode of a file: a file replaced through a temporary file gets another one.
quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

int eventCountOf(arcDataSession *s, int i)
{
    return s->getEventPointersForSensorAndInterval(i, 0, endOfTime).size();
}

// Samples of sensor i: each time at most once, every value as recorded.
int checkedSampleCount(arcDataSession *s, int i)
{
    const QVector<DataTransaction> all = s->getSampleDataForSensorAndInterval(i, 0, endOfTime);
    for (int k = 0; k < all.size(); ++k) {
        if (k > 0 && all.at(k).time <= all.at(k - 1).time)
            return -1;
        const qint64 n = qint64((all.at(k).time - t0) / period);
        if (!(all.at(k) == sample(n, i)))
            return -2;
    }
    return all.size();
}

} // namespace

class tst_session : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_session"));
    }
    void init() { QSettings().clear(); }

    void addSensorFolders_data();
    void addSensorFolders();
    void addSensorRefusesUnsafeSerial();
    void storesStayPut();
    void saveRewritesOnlyWhatChanged_data();
    void saveRewritesOnlyWhatChanged();
    void queriesOutsideTheStores();
    void addSensorFromFolder();
    void sessionNameIsTheFolder();
    void reopeningKeepsTheSettingsFile();

    void writesAndReadsVersion1();
    void version01SurvivesTwoRounds_data();
    void version01SurvivesTwoRounds();
    void sensorLines_data();
    void sensorLines();
    void loadFailures_data();
    void loadFailures();
    void failedStoreKeepsTheOthers();
    void oneFolderPerSensor();
    void reanalysisMode();
    void reanalysisModeShowsNewDataAndCanBeLeft();
    void reanalysisWalkReadsEachBlockOnce();
    void eventLinesInAnyOrder_data();
    void eventLinesInAnyOrder();
    void eventTypeNamesOfAFileAreKept();

    void damagedFolders_data();
    void damagedFolders();
};

// ---------------------------------------------------------------------------
// Session

void tst_session::addSensorFolders_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("folder");
    QTest::newRow("1.0.0") << "1.0.0" << "%1//KX507-1/";
    QTest::newRow("0.1.0") << "0.1.0" << "%1//KX507-1-CH-A/";
    QTest::newRow("other") << "2.0.0" << "%1/";
}

void tst_session::addSensorFolders()
{
    QFETCH(QString, version);
    QFETCH(QString, folder);
    sessionFolder f;
    QVERIFY(writeLines(f.index, {"Corvane data sessionV" + version + ";", "Data file counts ; 0"}));
    arcDataSession s;
    QVERIFY(s.loadSession(f.base, f.index));
    QCOMPARE(s.getVersion(), version);
    QCOMPARE(setting("Current_Session").toString(), sessionName);

    corvaneData *store = s.addSensor("KX507-1", "CH-A", "192.168.0.7", "80");
    QVERIFY(store);
    QCOMPARE(store->getFolder(), folder.arg(f.base));
    QVERIFY(QDir(store->getFolder()).exists());
    QCOMPARE(setting(sessionName + "/Sensor: KX507-1").toString(), QStringLiteral("192.168.0.7"));

    // The same serial again: the same store, no second folder or setting.
    setSetting(sessionName + "/Sensor: KX507-1", "untouched");
    QCOMPARE(s.addSensor("KX507-1", "CH-B", "10.0.0.1", "81"), store);
    QCOMPARE(s.sensorCount(), 1);
    QCOMPARE(setting(sessionName + "/Sensor: KX507-1").toString(), QStringLiteral("untouched"));
    QVERIFY(!QDir(f.base + "/KX507-1-CH-B").exists());

    // Without "Current_Session" the key lands in the group itself.
    QSettings().clear();
    QVERIFY(s.addSensor("KX507-2", "CH-A", "192.168.0.8", "80"));
    QCOMPARE(setting("Sensor: KX507-2").toString(), QStringLiteral("192.168.0.8"));
}

void tst_session::addSensorRefusesUnsafeSerial()
{
    sessionFolder f;
    promptScope scope;
    auto s = f.create(0);
    QVERIFY(s);
    const QStringList before = tree(f.tmp.path());
    QVERIFY(!s->addSensor("../KX507-1", "CH", "192.168.0.7", "80"));
    QVERIFY(!s->addSensor("..", "CH", "192.168.0.7", "80"));
    QCOMPARE(s->sensorCount(), 0);
    QCOMPARE(scope.prompt.messages.size(), 2);
    QVERIFY(scope.prompt.messages.at(0).startsWith("Warning: "));
    QCOMPARE(tree(f.tmp.path()), before);
}

void tst_session::storesStayPut()
{
    sessionFolder f;
    auto s = f.create(0);
    corvaneData *first = s->addSensor(serialOf(0), "CH", "192.168.0.7", "80");
    for (int i = 1; i <= 20; ++i)
        s->addSensor(serialOf(i), "CH", "192.168.0.7", "80");
    QCOMPARE(s->sensorCount(), 21);
    QCOMPARE(s->sensorAt(0), first);
    QCOMPARE(first->getSensorSerial(), serialOf(0));
    QVERIFY(first->addData(samples(0, 10)));
    QCOMPARE(s->sensorBySerial(serialOf(7)), s->sensorAt(7));
    QCOMPARE(s->indexOfSensor(serialOf(20)), 20);
}

void tst_session::saveRewritesOnlyWhatChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("rewritten");
    const QString index0 = serialOf(0) + "/index.dat";
    const QString index1 = serialOf(1) + "/index.dat";
    const QString config1 = serialOf(1) + "/config_last.corvaneconfig";
    QTest::newRow("nothing") << "" << QStringList();
    QTest::newRow("the session opened again") << "reopen" << QStringList();
    QTest::newRow("samples of one sensor") << "samples" << QStringList{index0};
    QTest::newRow("configuration of the other") << "configuration" << QStringList{config1};
    QTest::newRow("event of the other") << "event" << QStringList{index1};
    QTest::newRow("a new sensor") << "sensor" << QStringList{"index.corvane_session"};
}

// A save writes only the files whose content changed; no backup stays behind.
void tst_session::saveRewritesOnlyWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(QStringList, rewritten);
    sessionFolder f;
    auto s = f.create(2, 100);
    QVERIFY(s);
    const QStringList watched{"index.corvane_session", serialOf(0) + "/index.dat",
                              serialOf(0) + "/config_last.corvaneconfig", serialOf(1) + "/index.dat",
                              serialOf(1) + "/config_last.corvaneconfig"};
    QMap<QString, quint64> before;
    for (const QString &file : watched)
        before.insert(file, inodeOf(f.base + "/" + file));

    if (change == "reopen") {
        s.reset();
        bool ok = false;
        s = f.open(&ok); // the open ends with a save
        QVERIFY(ok);
    } else if (change == "samples") {
        QVERIFY(s->sensorAt(0)->addData(samples(100, 10, 0)));
    } else if (change == "configuration") {
        sensorConfiguration c;
        c.setDefaults();
        c.refreshRate = 77;
        s->sensorAt(1)->setConfiguration(c, 0);
    } else if (change == "event") {
        QVERIFY(s->sensorAt(1)->addEvent(at(50) + 5, 10, eventTrace(9), eventTrace(9), eventTrace(9),
                                         eventType(QStringLiteral("E22"))));
    } else if (change == "sensor") {
        QVERIFY(s->addSensor(serialOf(2), "CH-2", "192.168.0.13", "80"));
    }
    QVERIFY(s->save());
    QVERIFY(!s->hasUnsavedData());

    QStringList replaced;
    for (const QString &file : watched) {
        QVERIFY(before.value(file) != 0);
        if (inodeOf(f.base + "/" + file) != before.value(file))
            replaced << file;
    }
    QCOMPARE(replaced, rewritten);
    QDirIterator it(f.base, QStringList{"*.bakup"}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
    // What was written reads back.
    auto back = f.open();
    QCOMPARE(back->sensorCount(), change == "sensor" ? 3 : 2);
    QCOMPARE(checkedSampleCount(back.get(), 0), change == "samples" ? 110 : 100);
    QCOMPARE(eventCountOf(back.get(), 1), change == "event" ? 4 : 3);
}

void tst_session::queriesOutsideTheStores()
{
    sessionFolder f;
    auto s = f.create(1, 10);
    const QVector<eventType> all{eventType(QStringLiteral("E11"))};
    for (int i : {-1, 1}) {
        QTest::ignoreMessage(QtDebugMsg, " ========================== ");
        QTest::ignoreMessage(QtDebugMsg, qPrintable("arcDataSession::getEventDataForSensorAndInterval "
                                                    "-> Failed to get event data: "
                                                    + f.index));
        QTest::ignoreMessage(QtDebugMsg, "Data list size: 1");
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("data ID: %1").arg(i)));
        QTest::ignoreMessage(QtDebugMsg, " ========================== ");
        QVERIFY(s->getEventDataForSensorAndInterval(i, 0, endOfTime, all).isEmpty());
        QVERIFY(s->getSampleDataForSensorAndInterval(i, 0, endOfTime).isEmpty());
        QVERIFY(s->getRunDataForSensorAndInterval(i, 0, endOfTime).isEmpty());
        QVERIFY(s->getEventPointersForSensorAndInterval(i, 0, endOfTime).isEmpty());
        QVERIFY(!s->isSensorConnected(i));
        QVERIFY(!s->sensorAt(i));
    }
    QCOMPARE(s->getEventDataForSensorAndInterval(0, 0, endOfTime, all).size(), 1);
    QCOMPARE(s->getSampleDataForSensorAndInterval(0, at(2), at(5)).size(), 3);
    QVERIFY(!s->sensorBySerial("KX507-unknown"));
    QCOMPARE(s->indexOfSensor("KX507-unknown"), -1);
    QCOMPARE(s->sensorRefreshRate(0), 100.0);
    arcDataSession empty;
    QVERIFY(!empty.sensorBySerial(serialOf(0)));
    QVERIFY(!empty.hasUnsavedData());
}

void tst_session::addSensorFromFolder()
{
    sessionFolder f;
    const QString folder = f.tmp.path() + "/recovered/KX507-9";
    QDir().mkpath(folder);
    dataBlock block;
    block.insert(samples(0, 50), nullptr, nullptr);
    QVERIFY(block.toFile(folder, "block_1.corvanedata"));

    arcDataSession s;
    QVERIFY(s.addSensorFromFolder(folder));
    QCOMPARE(s.sensorCount(), 1);
    corvaneData *store = s.sensorAt(0);
    QCOMPARE(store->getSensorSerial(), QStringLiteral("KX507-9"));
    QCOMPARE(store->getChamberSerial(), QStringLiteral("Default"));
    QCOMPARE(store->getPort(), QStringLiteral("80"));
    QVERIFY(store->getAddress().isEmpty());
    QCOMPARE(s.getSampleDataForSensorAndInterval(0, 0, endOfTime).size(), 50);
    // The address comes from the sub-group named by the serial when no session is current.
    setSetting("KX507-9/Sensor: KX507-9", "192.168.3.3");
    arcDataSession again;
    QVERIFY(again.addSensorFromFolder(folder));
    QCOMPARE(again.sensorAt(0)->getAddress(), QStringLiteral("192.168.3.3"));
    // No index path: saving writes nothing.
    const QStringList before = tree(f.tmp.path());
    QVERIFY(again.save());
    QCOMPARE(tree(f.tmp.path()), before);

    QDir().mkpath(f.tmp.path() + "/recovered/empty");
    QVERIFY(!s.addSensorFromFolder(f.tmp.path() + "/recovered/empty"));
    QCOMPARE(s.sensorCount(), 1);
}

void tst_session::sessionNameIsTheFolder()
{
    sessionFolder f;
    auto s = f.create(0);
    QCOMPARE(s->getSessionName(), sessionName);
    QCOMPARE(arcDataSession().getSessionName(), QString());
    QCOMPARE(arcDataSession::cleanPath("a///b//c/"), QStringLiteral("a//b/c/"));
}

// Opening the session the settings name already does not write the settings file.
void tst_session::reopeningKeepsTheSettingsFile()
{
    sessionFolder f;
    QVERIFY(f.create(1, 100));
    bool ok = false;
    f.open(&ok);
    QVERIFY(ok);
    const QString file = QSettings().fileName();
    const quint64 inode = inodeOf(file);
    QVERIFY(inode != 0);
    arcDataSession s;
    QVERIFY(s.loadSession(f.base, f.index, false));
    QCOMPARE(inodeOf(file), inode);
    QCOMPARE(setting("Current_Session").toString(), sessionName);
}

// ---------------------------------------------------------------------------
// Session index file

void tst_session::writesAndReadsVersion1()
{
    sessionFolder f;
    {
        auto s = f.create(2);
        QVERIFY(s);
    }
    QCOMPARE(readLines(f.index),
             (QStringList{"Corvane data sessionV1.0.0;", "Data file counts ; 2",
                          "data file;" + serialOf(0) + ";CH-0;192.168.0.11:80;index.dat",
                          "data file;" + serialOf(1) + ";CH-1;192.168.0.12:80;index.dat"}));
    QSettings().clear();
    bool ok = false;
    auto s = f.open(&ok);
    QVERIFY(ok);
    QCOMPARE(s->sensorCount(), 2);
    QCOMPARE(s->getBaseFolder(), f.base);
    for (int i = 0; i < 2; ++i) {
        corvaneData *store = s->sensorAt(i);
        QCOMPARE(store->getSensorSerial(), serialOf(i));
        QCOMPARE(store->getChamberSerial(), QStringLiteral("CH-%1").arg(i));
        QCOMPARE(store->getAddress(), QStringLiteral("192.168.0.%1").arg(11 + i));
        QCOMPARE(store->getPort(), QStringLiteral("80"));
        QCOMPARE(store->getFolder(), f.sensorFolder(i));
        QCOMPARE(checkedSampleCount(s.get(), i), 20500);
        QCOMPARE(eventCountOf(s.get(), i), 3);
    }
}

void tst_session::version01SurvivesTwoRounds_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("written");
    QTest::newRow("written by this program") << "data file;KX507-1;CH-A;;index.dat"
                                             << "KX507-1-CH-A" << "data file;KX507-1;CH-A;;index.dat";
    QTest::newRow("folder in the fourth field") << "data file;KX507-1;CH-A;/OLD/;index.dat" << "OLD"
                                                << "data file;KX507-1;CH-A;/OLD/;index.dat";
    QTest::newRow("folder in the second field") << "data file;/OLD/;CH-A;KX507-1;index.dat" << "OLD"
                                                << "data file;KX507-1;CH-A;/OLD/;index.dat";
}

void tst_session::version01SurvivesTwoRounds()
{
    QFETCH(QString, line);
    QFETCH(QString, folder);
    QFETCH(QString, written);

    sessionFolder f;
    {
        // The sensor's data in its folder, described by an index.
        corvaneData store(f.base + "/" + folder, "KX507-1", "CH-A", QString(), "80");
        QDir().mkpath(f.base + "/" + folder);
        QVERIFY(store.addData(samples(0, 20500)));
        QVERIFY(store.saveIndex(f.base, folder, f.base + "/" + folder + "/index.dat"));
    }
    QVERIFY(writeLines(f.index, {"Corvane data sessionV0.1.0;", "Data file counts ; 1", line}));
    setSetting(sessionName + "/Sensor: KX507-1", "192.168.9.9");
    for (int round = 0; round < 2; ++round) {
        bool ok = false;
        auto s = f.open(&ok);
        QVERIFY(ok);
        QCOMPARE(s->getVersion(), QStringLiteral("0.1.0"));
        QCOMPARE(s->sensorCount(), 1);
        QCOMPARE(s->sensorSerial(0), QStringLiteral("KX507-1"));
        QCOMPARE(s->sensorAt(0)->getAddress(), QStringLiteral("192.168.9.9"));
        QCOMPARE(checkedSampleCount(s.get(), 0), 20500);
        QCOMPARE(readLines(f.index).value(2), written);
    }
    QCOMPARE(QDir(f.base).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{folder});
}

void tst_session::sensorLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stored"); // "Sensor: <serial>" in the session's sub-group
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");

    QTest::newRow("192 address") << "data file;KX507-1;CH-A;192.168.1.20:8080;index.dat" << ""
                                 << "KX507-1" << "192.168.1.20" << "8080";
    QTest::newRow("10 address") << "data file;KX507-1;CH-A;10.0.0.7:81;index.dat" << ""
                                << "KX507-1" << "10.0.0.7" << "81";
    QTest::newRow("127 address, no port") << "data file;KX507-1;CH-A;127.0.0.1;index.dat" << ""
                                          << "KX507-1" << "127.0.0.1" << "80";
    QTest::newRow("host name: repaired from the settings")
        << "data file;KX507-1;CH-A;sensor.local:80;index.dat" << "192.168.5.5" << "KX507-1"
        << "192.168.5.5" << "80";
    QTest::newRow("no address, nothing stored") << "data file;KX507-1;CH-A;:80;index.dat" << ""
                                                << "KX507-1" << "0.0.0.0" << "80";
    QTest::newRow("not an address") << "data file;KX507-1;CH-A;300.1.1.1:80;index.dat" << ""
                                    << "KX507-1" << "0.0.0.0" << "80";
    QTest::newRow("chamber carrying the prefix")
        << "data file;KX507-1;Etch-KX2;192.168.1.20:80;index.dat" << "" << "KX507-1"
        << "192.168.1.20" << "80";
    QTest::newRow("index name carrying the prefix")
        << "data file;KX507-1;CH-A;192.168.1.20:80;index.dat;KX.dat" << "" << "KX507-1"
        << "192.168.1.20" << "80";
    QTest::newRow("serial without prefix: another field carries it")
        << "data file;507-1;KX-CH;192.168.1.20:80;index.dat" << "" << "KX-CH" << "192.168.1.20"
        << "80";
    QTest::newRow("no model prefix") << "data file;AB-1;CH-A;192.168.1.20:80;index.dat"
                                     << "10.9.9.9" << "KX x-x-x-x" << "192.168.1.20" << "80";
}

void tst_session::sensorLines()
{
    QFETCH(QString, line);
    QFETCH(QString, stored);
    QFETCH(QString, serial);
    QFETCH(QString, address);
    QFETCH(QString, port);

    sessionFolder f;
    QVERIFY(writeLines(f.index, {"Corvane data sessionV1.0.0;", "", "Data file counts ; 1",
                                 "data file;short;line", line}));
    if (!stored.isEmpty())
        setSetting(sessionName + "/Sensor: " + serial, stored);
    if (serial.startsWith("KX x"))
        QTest::ignoreMessage(QtDebugMsg, qPrintable("Version 2: No back up file found -> " + f.base
                                                    + "/" + serial + "/index.dat"));
    bool ok = false;
    auto s = f.open(&ok);
    QVERIFY(ok);
    QCOMPARE(s->sensorCount(), 1);
    corvaneData *store = s->sensorAt(0);
    QCOMPARE(store->getSensorSerial(), serial);
    QCOMPARE(store->getChamberSerial(), line.section(';', 2, 2));
    QCOMPARE(store->getAddress(), address);
    QCOMPARE(store->getPort(), port);
    QCOMPARE(store->getFolder(), f.base + "/" + serial);
}

void tst_session::loadFailures_data()
{
    QTest::addColumn<QString>("path");     // relative to the session folder; "-" for no separator
    QTest::addColumn<QStringList>("lines"); // the session index, empty for none
    QTest::addColumn<QString>("previous");  // "Current_Session" before, empty for none
    QTest::addColumn<int>("sensors");

    const QString good = "data file;" + serialOf(0) + ";CH-0;192.168.0.11:80;index.dat";
    QTest::newRow("no separator") << "-" << QStringList() << "Before" << 0;
    QTest::newRow("missing file") << "nothing.corvane_session" << QStringList() << "Before" << 0;
    QTest::newRow("missing file, no setting before") << "nothing.corvane_session" << QStringList()
                                                     << "" << 0;
    QTest::newRow("unknown version")
        << "index.corvane_session"
        << QStringList{"Corvane data sessionV2.0.0;", "Data file counts ; 1", good} << "Before" << 0;
    QTest::newRow("index file name without .dat")
        << "index.corvane_session"
        << QStringList{"Corvane data sessionV1.0.0;", "Data file counts ; 2", good,
                       "data file;KX507-2;CH;192.168.0.12:80;index.txt"}
        << "Before" << 1;
}

void tst_session::loadFailures()
{
    QFETCH(QString, path);
    QFETCH(QStringList, lines);
    QFETCH(QString, previous);
    QFETCH(int, sensors);

    sessionFolder f;
    {
        auto created = f.create(1, 10);
    }
    const QString index = path == "-" ? QStringLiteral("index.corvane_session") : f.base + "/" + path;
    if (!lines.isEmpty())
        QVERIFY(writeLines(index, lines));
    const QByteArray bytes = readAll(index);
    QSettings().clear();
    if (!previous.isEmpty())
        setSetting("Current_Session", previous);

    arcDataSession s;
    QVERIFY(!s.loadSession(f.base, index));
    QCOMPARE(s.sensorCount(), sensors);
    QCOMPARE(readAll(index), bytes); // no closing save
    QCOMPARE(setting("Current_Session").isValid(), !previous.isEmpty());
    if (!previous.isEmpty())
        QCOMPARE(setting("Current_Session").toString(), previous);
}

// One store that cannot be saved neither hides the others nor drops them
// from the session index.
void tst_session::failedStoreKeepsTheOthers()
{
    sessionFolder f;
    auto s = f.create(3, 10);
    QVERIFY(s);
    const QString blocked = f.sensorFolder(1) + "/config_last.corvaneconfig";
    QFile::remove(blocked);
    QVERIFY(QDir().mkpath(blocked + "/keep"));
    QVERIFY(s->sensorAt(2)->addData(samples(10, 20, 2)));

    QVERIFY(!s->save());
    QCOMPARE(readLines(f.index).size(), 5);
    QVERIFY(readLines(f.index).at(4).contains(serialOf(2)));
    QVERIFY(s->hasUnsavedData());
    QVERIFY(QDir(blocked).removeRecursively());
    QVERIFY(s->save());
    QVERIFY(!s->hasUnsavedData());
    auto back = f.open();
    QCOMPARE(back->sensorCount(), 3);
    QCOMPARE(checkedSampleCount(back.get(), 2), 30);
}

void tst_session::oneFolderPerSensor()
{
    sessionFolder f;
    {
        auto created = f.create(1, 10);
    }
    const QString line = "data file;" + serialOf(0) + ";CH-0;192.168.0.11:80;index.dat";
    const QString sameFolder = "data file;" + serialOf(0) + "/;CH-0;192.168.0.11:80;index.dat";
    QVERIFY(writeLines(f.index, {"Corvane data sessionV1.0.0;", "Data file counts ; 5", line, line,
                                 sameFolder, "data file;AB;CH;192.168.0.1:80;index.dat",
                                 "data file;CD;CH;192.168.0.2:80;index.dat"}));
    auto s = f.open();
    QCOMPARE(s->sensorCount(), 2); // the sensor once, the placeholder serial once
    QCOMPARE(s->sensorSerial(0), serialOf(0));
    QCOMPARE(s->sensorSerial(1), arcDataSession::placeholderSerial);
    QCOMPARE(checkedSampleCount(s.get(), 0), 10);
}

void tst_session::reanalysisMode()
{
    sessionFolder f;
    promptScope scope;
    auto s = f.create(2, 10);
    for (int i = 0; i < 2; ++i) {
        sensorConfiguration settings;
        settings.setDefaults();
        s->sensorAt(i)->reanalyseWithConfiguration(&settings);
        QVERIFY(s->sensorAt(i)->saveReanalysisFile(settings, f.base, "/" + serialOf(i) + "/"));
    }
    s->switchSavedDataViewMode(";reanalysis.dat");
    QVERIFY(s->isReanalysisModeActive());
    QVERIFY(readLines(f.index).at(2).endsWith("index.dat;reanalysis.dat"));
    QVERIFY(readLines(f.index).at(3).endsWith("index.dat;reanalysis.dat"));
    s.reset();

    auto loaded = f.open();
    QVERIFY(loaded->isReanalysisModeActive());
    QVERIFY(loaded->sensorAt(1)->isShowingReanalysis());
    QCOMPARE(loaded->getReanalysisSuffix(), QStringLiteral(";reanalysis.dat"));
    QVERIFY(readLines(f.index).at(3).endsWith("index.dat;reanalysis.dat"));

    // The last sensor line decides the mode.
    QStringList lines = readLines(f.index);
    lines[3].chop(QStringLiteral(";reanalysis.dat").size());
    QVERIFY(writeLines(f.index, lines));
    auto mixed = f.open();
    QVERIFY(!mixed->isReanalysisModeActive());
    QVERIFY(mixed->sensorAt(0)->isShowingReanalysis());
    QVERIFY(!mixed->sensorAt(1)->isShowingReanalysis());

    mixed->switchSavedDataViewMode(QString());
    QVERIFY(!mixed->isReanalysisModeActive());
    QVERIFY(!mixed->sensorAt(0)->isShowingReanalysis());
    QVERIFY(readLines(f.index).at(2).endsWith(";index.dat"));
}

// Events and runs recorded while the session shows reanalysis results join the
// lists shown, on this load and the next; the mode can be left and entered again.
void tst_session::reanalysisModeShowsNewDataAndCanBeLeft()
{
    sessionFolder f;
    promptScope scope;
    auto s = f.create(1, 10);
    corvaneData *store = s->sensorAt(0);
    sensorConfiguration settings;
    settings.setDefaults();
    store->reanalyseWithConfiguration(&settings);
    QVERIFY(store->saveReanalysisFile(settings, f.base, "/" + serialOf(0) + "/"));
    s->switchSavedDataViewMode(";reanalysis.dat");
    QCOMPARE(eventCountOf(s.get(), 0), 3);
    QCOMPARE(s->getRunDataForSensorAndInterval(0, 0, endOfTime).size(), 0);

    // A new event, and RF off for 10 s closes the run open since sample 0.
    QVERIFY(store->addEvent(at(5000), 10, eventTrace(5), eventTrace(5), eventTrace(5),
                            eventType(QStringLiteral("E22"))));
    QVector<DataTransaction> off;
    for (int i = 10; i < 110; ++i)
        off.append(sample(i, 0, 0.0));
    QVERIFY(store->addData(off));
    QCOMPARE(store->runCount(), 1);
    QVERIFY(s->isReanalysisModeActive());
    QCOMPARE(eventCountOf(s.get(), 0), 4);
    QCOMPARE(s->getRunDataForSensorAndInterval(0, 0, endOfTime).size(), 1);
    QVERIFY(s->save());
    s.reset();

    auto loaded = f.open();
    QVERIFY(loaded->isReanalysisModeActive());
    QCOMPARE(eventCountOf(loaded.get(), 0), 4);
    const QVector<arcEvent *> shown =
        loaded->getEventPointersForSensorAndInterval(0, at(4000), endOfTime);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0)->getType().name(), QStringLiteral("E22"));
    QCOMPARE(loaded->getRunDataForSensorAndInterval(0, 0, endOfTime).size(), 1);

    // Back to the recorded data, on this load and the next; then the results again.
    loaded->switchSavedDataViewMode(QString());
    QVERIFY(!loaded->isReanalysisModeActive());
    QVERIFY(!loaded->sensorAt(0)->isShowingReanalysis());
    loaded.reset();
    auto recorded = f.open();
    QVERIFY(!recorded->isReanalysisModeActive());
    QCOMPARE(eventCountOf(recorded.get(), 0), 4);
    QVERIFY(readLines(f.index).at(2).endsWith(";index.dat"));
    recorded->switchSavedDataViewMode(";reanalysis.dat");
    QVERIFY(recorded->sensorAt(0)->isShowingReanalysis());
    QCOMPARE(eventCountOf(recorded.get(), 0), 4);
    QVERIFY(readLines(f.index).at(2).endsWith("index.dat;reanalysis.dat"));
}

// A first block holding 200 samples a day apart in scrambled order (damaged
// times) before a regular stream that fills it and three more blocks; the
// session opens in reanalysis mode. The run walk reads each block file at most
// once, and finds a run on every even day.
void tst_session::reanalysisWalkReadsEachBlockOnce()
{
    sessionFolder f;
    promptScope scope;
    const quint64 day = 86400000000ULL;
    const QString folder = f.sensorFolder(0);
    QVERIFY(QDir().mkpath(folder));
    {
        corvaneData store(folder, serialOf(0), "CH-0", "192.168.0.11", "80");
        QVector<DataTransaction> scattered;
        for (int k = 0; k < 200; ++k) {
            const int d = (k * 67) % 200;
            scattered << sample(0, 0, d % 2 ? 0.0 : 50.0);
            scattered.last().time = t0 + quint64(d) * day;
        }
        QVERIFY(store.addData(scattered));
        QVERIFY(store.addData(samples(quint64(201) * day / period, 60000)));
        QCOMPARE(store.blockCount(), 4);
        QVERIFY(store.saveIndex(f.base, serialOf(0), folder + "/index.dat"));
        sensorConfiguration settings;
        settings.setDefaults();
        QVERIFY(store.saveReanalysisFile(settings, f.base, "/" + serialOf(0) + "/"));
    }
    QVERIFY(writeLines(f.index, {"Corvane data sessionV1.0.0;", "Data file counts ; 1",
                                 "data file;" + serialOf(0) + ";CH-0;192.168.0.11:80;index.dat;reanalysis.dat"}));

    const quint64 readsBefore = dataBlock::fileReads();
    bool ok = false;
    auto s = f.open(&ok);
    QVERIFY(ok);
    QVERIFY(s->isReanalysisModeActive());
    const quint64 reads = dataBlock::fileReads() - readsBefore;
    QVERIFY2(reads <= 4, qPrintable(QString::number(reads)));
    const QVector<runRecord> runs = s->getRunDataForSensorAndInterval(0, 0, endOfTime);
    QCOMPARE(runs.size(), 100);
    QCOMPARE(runs.first().getStart(), t0);
    QCOMPARE(runs.first().getEnd(), t0 + day);
    QCOMPARE(runs.last().getStart(), t0 + 198 * day);
}

// Event lines in reverse start order, one start given twice: the events come in
// start order, the first line of a start holds. In "reanalysis.dat" the types
// tell the lines of the two files apart. Event files that no index names are
// adopted in start order (which of two files of one start is taken is not
// fixed).
void tst_session::eventLinesInAnyOrder_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("index.dat") << "index.dat";
    QTest::newRow("reanalysis.dat") << "reanalysis.dat";
    QTest::newRow("event files without index lines") << "orphans";
}

void tst_session::eventLinesInAnyOrder()
{
    QFETCH(QString, file);
    sessionFolder f;
    promptScope scope;
    const QString folder = f.sensorFolder(0);
    QVERIFY(QDir().mkpath(folder));
    const int n = 300;
    auto line = [&](int k, quint64 start, const QString &type) {
        return QStringLiteral("Event;/%1/;Event_%2.corvaneevent;%3;%4;0;1")
            .arg(serialOf(0))
            .arg(k)
            .arg(start)
            .arg(type);
    };
    QStringList inOrder;
    QStringList reversed;
    auto eventFile = [&](int k, quint64 start, const QString &type) {
        arcEvent e(start, 10, eventTrace(k), eventTrace(k), eventTrace(k), eventType(type), 1);
        return e.toFile(folder + QStringLiteral("/Event_%1.corvaneevent").arg(k));
    };
    for (int k = 0; k < n; ++k) {
        QVERIFY(eventFile(k, at(k), "E22"));
        inOrder << line(k, at(k), "E11");
        reversed.prepend(line(k, at(k), "E22"));
    }
    QVERIFY(eventFile(900, at(150), "E33"));
    reversed << line(900, at(150), "E33");
    const QStringList head{"Arc detect data file ;V1.0.0", "Sensor Serial;" + serialOf(0),
                           "Chamber Serial;CH-0", "Configuration Data;Error", "End Block Config;",
                           "Block Data;0", "End Blocks;"};
    const QStringList indexLines =
        file == "index.dat" ? reversed : file == "orphans" ? QStringList() : inOrder;
    QVERIFY(writeLines(folder + "/index.dat", head + QStringList{QStringLiteral("Event Data;%1").arg(indexLines.size())}
                                                  + indexLines + QStringList{"End Events;"}));
    QString suffix;
    if (file == "reanalysis.dat") {
        QVERIFY(writeLines(folder + "/reanalysis.dat",
                           QStringList{"Arc detect reanalysis file ;V1.0.0", "Configuration;1", "End Config;",
                                       QStringLiteral("Event Data;%1").arg(reversed.size())}
                               + reversed + QStringList{"End Events;"}));
        suffix = ";reanalysis.dat";
    }
    QVERIFY(writeLines(f.index, {"Corvane data sessionV1.0.0;", "Data file counts ; 1",
                                 "data file;" + serialOf(0) + ";CH-0;192.168.0.11:80;index.dat" + suffix}));

    bool ok = false;
    auto s = f.open(&ok);
    QVERIFY(ok);
    const QVector<arcEvent *> events = s->getEventPointersForSensorAndInterval(0, 0, endOfTime);
    QCOMPARE(events.size(), n);
    for (int k = 0; k < n; ++k) {
        QCOMPARE(events.at(k)->getStart(), at(k));
        if (file == "orphans" && k == 150)
            continue;
        QCOMPARE(events.at(k)->fileName(), QStringLiteral("Event_%1.corvaneevent").arg(k));
        QCOMPARE(events.at(k)->getType().name(), QStringLiteral("E22"));
    }
}

namespace {

// A session of one sensor whose index names one event per type (its file
// holds one byte: it is not read). The event lines are those the index writer
// makes, the type indexes counted from firstIndex in the order the names are
// met; returns them.
QStringList writeTypedSession(const sessionFolder &f, const QStringList &types, int firstIndex)
{
    const QString folder = f.sensorFolder(0);
    if (!QDir().mkpath(folder))
        return {};
    QStringList events;
    QHash<QString, int> indexes;
    for (int k = 0; k < types.size(); ++k) {
        const quint64 start = at(k);
        if (!indexes.contains(types.at(k)))
            indexes.insert(types.at(k), firstIndex + indexes.size());
        if (!writeAll(folder + QStringLiteral("/Event_%1.corvaneevent").arg(k), "x"))
            return {};
        events << QStringLiteral("Event;%1;Event_%2.corvaneevent;%3;%4;%5;1;%6;0;100;1;-0.5;%7;0;103;4;2;%3;0;101.5;2.5;0.5")
                      .arg(serialOf(0))
                      .arg(k)
                      .arg(start)
                      .arg(types.at(k))
                      .arg(indexes.value(types.at(k)))
                      .arg(start + 20)
                      .arg(start + 10);
    }
    QStringList lines{"Arc detect data file ;V1.0.0", "Sensor Serial;" + serialOf(0),
                      "Chamber Serial;CH-0", "Configuration Data;Error", "End Block Config;",
                      "Block Data;0", "End Blocks;", QStringLiteral("Event Data;%1").arg(events.size())};
    lines << events << "End Events;";
    if (!writeLines(folder + "/index.dat", lines)
        || !writeLines(f.index, {"Corvane data sessionV1.0.0;", "Data file counts ; 1",
                                 "data file;" + serialOf(0) + ";CH-0;192.168.0.11:80;index.dat"}))
        return {};
    return events;
}

QStringList eventLinesOf(const QString &indexPath)
{
    QStringList out;
    for (const QString &l : readLines(indexPath)) {
        if (l.startsWith(QLatin1String("Event;")))
            out.append(l);
    }
    return out;
}

} // namespace

// A file adds a bounded number of type names to the dictionary, but every
// event keeps the name its file holds: an index with more distinct names than
// that is written back as it was by the save that follows the load, and a
// session opened after it keeps its own names.
void tst_session::eventTypeNamesOfAFileAreKept()
{
    eventTypeNames *names = eventTypeNames::instance();
    names->resetDictionary();
    const int n = eventTypeNames::maxNamesPerFile + 904;
    QStringList types;
    for (int k = 0; k < n; ++k)
        types << QStringLiteral("Type-%1").arg(k);
    sessionFolder many;
    const QStringList written = writeTypedSession(many, types, names->size());
    QCOMPARE(written.size(), n);
    {
        auto s = many.open();
        QCOMPARE(s->getEventPointersForSensorAndInterval(0, 0, endOfTime).size(), n);
        QVERIFY(s->save());
    }
    QVERIFY(eventTypeNames::builtInNames().size() + eventTypeNames::maxNamesPerFile >= names->size());
    QCOMPARE(eventLinesOf(many.sensorFolder(0) + "/index.dat"), written);

    // Another file: a room of its own.
    sessionFolder other;
    QVERIFY(!writeTypedSession(other, {"ARC7", "ARC7", "ARC7"}, 13).isEmpty());
    {
        auto s = other.open();
        const QVector<arcEvent *> events = s->getEventPointersForSensorAndInterval(0, 0, endOfTime);
        QCOMPARE(events.size(), 3);
        for (const arcEvent *e : events)
            QCOMPARE(e->getType().name(), QStringLiteral("ARC7"));
        QVERIFY(s->save());
    }
    const QStringList otherLines = eventLinesOf(other.sensorFolder(0) + "/index.dat");
    QCOMPARE(otherLines.size(), 3);
    for (const QString &l : otherLines)
        QCOMPARE(l.section(QLatin1Char(';'), 4, 4), QStringLiteral("ARC7"));
}

// ---------------------------------------------------------------------------
// Damaged session folders

void tst_session::damagedFolders_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("runs");

    QTest::newRow("intact") << "none" << 20500 << 3 << 3;
    QTest::newRow("truncated index.dat with its backup") << "truncated+backup" << 20500 << 3 << 3;
    QTest::newRow("truncated index.dat without backup") << "truncated" << 20500 << 3 << 2;
    QTest::newRow("complete index.dat beside a stale backup") << "stale backup" << 20500 << 3 << 3;
    QTest::newRow("missing block file") << "missing block" << 500 << 3 << 3;
    QTest::newRow("orphan event file") << "orphan event" << 20500 << 4 << 3;
    QTest::newRow("block file cut mid-record") << "cut block" << 20499 << 3 << 3;
    QTest::newRow("last block's header count above the block limit") << "count block" << 20500
                                                                       << 3 << 3;
    QTest::newRow("session index naming a ../ folder") << "outside" << 20500 << 3 << 3;
    QTest::newRow("block file written after the index") << "newer block" << 20600 << 3 << 3;
    QTest::newRow("block file written after the index, then a save cut short")
        << "newer block+backup" << 20600 << 3 << 3;
}

void tst_session::damagedFolders()
{
    QFETCH(QString, damage);
    QFETCH(int, samples);
    QFETCH(int, events);
    QFETCH(int, runs);

    sessionFolder f;
    {
        auto created = f.create(2);
        QVERIFY(created);
    }
    // Three recorded runs in sensor 0's index.
    const QString folder = f.sensorFolder(0);
    const QString index = folder + "/index.dat";
    QStringList lines = readLines(index);
    const int at0 = lines.indexOf("End Block Config;") + 1;
    for (int r = 3; r > 0; --r)
        lines.insert(at0, QStringLiteral("RFONEVENT;%1;%2;5.5").arg(at(100 * r)).arg(at(100 * r + 50)));
    QVERIFY(writeLines(index, lines));
    const QByteArray good = readAll(index);

    if (damage == "truncated+backup") {
        QVERIFY(writeAll(index + ".bakup", good));
        QVERIFY(writeAll(index, good.left(good.size() / 2)));
    } else if (damage == "truncated") {
        // Cut inside the third run line.
        const int cut = good.indexOf(QStringLiteral("RFONEVENT;%1").arg(at(300)).toUtf8()) + 20;
        QVERIFY(writeAll(index, good.left(cut)));
    } else if (damage == "stale backup") {
        QStringList older = lines;
        older.removeAt(at0);
        QVERIFY(writeLines(index + ".bakup", older));
    } else if (damage == "missing block") {
        QVERIFY(QFile::remove(folder + "/block_1.corvanedata"));
    } else if (damage == "orphan event") {
        arcEvent orphan(at(1500), 10, eventTrace(9), eventTrace(9), eventTrace(9), eventType(0), 1);
        QVERIFY(orphan.toFile(folder + "/Event_9.corvaneevent"));
    } else if (damage == "cut block") {
        QFile block(folder + "/block_1.corvanedata");
        QVERIFY(block.resize(block.size() - 100));
    } else if (damage == "count block") {
        QByteArray bytes = readAll(folder + "/block_2.corvanedata");
        bytes.replace(8, 4, QByteArray::fromHex("00007530")); // 30000
        QVERIFY(writeAll(folder + "/block_2.corvanedata", bytes));
    } else if (damage.startsWith("newer block")) {
        {
            QFile written(index);
            QVERIFY(written.open(QIODevice::Append));
            QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                        QFileDevice::FileModificationTime));
        }
        // The last block took 100 more samples and was written; the index was not.
        dataBlock last;
        QVERIFY(last.insert(sessiontest::samples(20000, 600, 0), nullptr, nullptr));
        QVERIFY(last.toFile(folder, "block_2.corvanedata"));
        if (damage == "newer block+backup") {
            // The next save copied the index aside and was cut short.
            QVERIFY(sensorIndexFormat::copyFileSafely(index, index + ".bakup"));
            QVERIFY(writeAll(index, good.left(good.size() / 2)));
        }
    } else if (damage == "outside") {
        QStringList session = readLines(f.index);
        session << "data file;KX/../../outside;CH;192.168.0.9:80;index.dat"
                << "data file;KX507-9;CH;192.168.0.9:80;../../outside.dat"
                << "data file;KX507-8;CH;192.168.0.9:80;index.dat;../reanalysis.dat";
        QVERIFY(writeLines(f.index, session));
    }

    for (int round = 0; round < 2; ++round) {
        bool ok = false;
        auto s = f.open(&ok);
        QVERIFY(ok);
        QCOMPARE(s->sensorCount(), 2);
        if (damage.startsWith("newer block")) {
            // Before any block is read, the span and a query beyond the indexed span.
            QCOMPARE(s->sensorAt(0)->getEndTime(), at(20599));
            QCOMPARE(s->getSampleDataForSensorAndInterval(0, at(20500), endOfTime).size(), 100);
        }
        QCOMPARE(checkedSampleCount(s.get(), 0), samples);
        QCOMPARE(eventCountOf(s.get(), 0), events);
        QCOMPARE(s->getRunDataForSensorAndInterval(0, 0, endOfTime).size(), runs);
        QCOMPARE(checkedSampleCount(s.get(), 1), 20500);
        QCOMPARE(eventCountOf(s.get(), 1), 3);
        if (damage == "orphan event") {
            // New events are numbered above the adopted one.
            QVERIFY(s->sensorAt(0)->addEvent(at(3000 + round), 1, eventTrace(1), eventTrace(1),
                                             eventTrace(1), eventType(0)));
            QVERIFY(QFile::exists(folder + QStringLiteral("/Event_%1.corvaneevent").arg(10 + round)));
            ++events;
            QVERIFY(s->save());
        }
        if (damage == "count block") {
            // New samples go to a new block; the damaged file is never written.
            QVERIFY(s->sensorAt(0)->addData(sessiontest::samples(samples, 10, 0)));
            samples += 10;
            QVERIFY(s->save());
        }
    }
    if (damage == "count block") {
        QByteArray bytes = readAll(folder + "/block_2.corvanedata");
        QCOMPARE(bytes.mid(8, 4), QByteArray::fromHex("00007530"));
        QCOMPARE(bytes.size(), 12 + 500 * 196);
    }
    for (const QString &p : tree(f.tmp.path()))
        QVERIFY2(p.startsWith(sessionName), qPrintable(p));
}

QTEST_GUILESS_MAIN(tst_session)
#include "tst_session.moc"
