/*
 * Keeps one data store per sensor for an open session and translates that list to and from a text
 * index with one semicolon-separated line per sensor. Questions by position go through one
 * bounds-checked lookup, so a bad position yields an empty answer. Loading reads the version line
 * first, because it decides how the sensor lines after it are understood, then builds a store for
 * each accepted line and normally saves once at the end. Saving regenerates the lines from the
 * stores, so the field order must agree in both directions. The reanalysis suffix and mode flag
 * are shared by loading, view switching and saving, and the settings supply addresses that a line
 * lacks.
 */
#include "arcDataSession.h"

#include "fileio.h"
#include "pathcheck.h"
#include "userprompt.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTextStream>

#include <exception>

const QString arcDataSession::sessionIndexFileName = QStringLiteral("index.corvane_session");
const QString arcDataSession::modelPrefix = QStringLiteral("KX");
const QString arcDataSession::placeholderSerial = QStringLiteral("KX x-x-x-x");

namespace {

// The settings are nested as connectionSettings, then the session name, then "Sensor: " plus the
// serial, whose value is the address. Current_Session sits directly in the outer group and names
// the session group that addSensor writes to.
const QString settingsGroup = QStringLiteral("connectionSettings");
const QString currentSessionKey = QStringLiteral("Current_Session");
const QString sensorKeyPrefix = QStringLiteral("Sensor: ");
// Versions are compared as whole strings, so loadSessionLines has to rebuild exactly this
// three-part form. The version decides the folder naming and the meaning of the fields in a sensor
// line.
const QString versionCurrent = QStringLiteral("1.0.0");
const QString versionOld = QStringLiteral("0.1.0");
const QString versionLineText = QStringLiteral("Corvane data session");

// An IPv4 address a.b.c.d with an optional ":port". The unspecified address
// 0.0.0.0 (written for sensors without a known address) does not count.
bool parseHostField(const QString &field, QString &address, QString &port)
{
    // Groups 1 to 4 are the octets and group 5 is the optional port. The anchors reject a field
    // with any other text around the address, and three digits still allow 999, hence the range
    // test below.
    static const QRegularExpression rx(QStringLiteral(
        "^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})(?::(\\d{1,5}))?$"));
    const QRegularExpressionMatch m = rx.match(field.trimmed());
    if (!m.hasMatch())
        return false;
    bool allZero = true;
    QStringList octets;
    for (int i = 1; i <= 4; ++i) {
        const int v = m.captured(i).toInt();
        if (v > 255)
            return false;
        allZero = allZero && v == 0;
        // Going through a number drops leading zeros, so an octet written as 010 is returned as
        // 10.
        octets.append(QString::number(v));
    }
    if (allZero)
        return false;
    const QString p = m.captured(5);
    // A bad port such as 0 or 70000 rejects the whole field, not just the port. Without a port,
    // group 5 is empty and the caller keeps its own default.
    if (!p.isEmpty() && (p.toInt() < 1 || p.toInt() > 65535))
        return false;
    // The outputs are assigned only after every test has passed, so a false result leaves the
    // caller's strings untouched.
    address = octets.join(QLatin1Char('.'));
    port = p;
    return true;
}

// Looks the address up under the given session name. A sensor without an entry gives an empty
// string, which loadSessionLines replaces with the unspecified address.
QString storedAddress(const QString &subGroup, const QString &serial)
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.beginGroup(subGroup);
    return settings.value(sensorKeyPrefix + serial).toString();
}

// The folder name of a sub-folder text or folder part: surrounding "/" removed.
QString folderComponent(const QString &text)
{
    // Only the ends are trimmed: "/A/" becomes "A", while "/A/B/" becomes "A/B" with its inner
    // separator kept. A text of slashes alone becomes empty.
    QString name = text;
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

} // namespace

// A new session uses the current version until a version line is loaded. The lock pointer stays
// null until setSessionLock is called, and view switching then runs without locking.
arcDataSession::arcDataSession()
    : QObject(nullptr), version(versionCurrent), reanalysisModeActive(false),
      sessionLock(nullptr)
{
}

arcDataSession::~arcDataSession() = default;

// ---------------------------------------------------------------------------
// Queries

corvaneData *arcDataSession::store(int i) const
{
    // The comparison is made in int so that -1, the "not found" result of indexOfSensor, is caught
    // before the conversion to size_t.
    if (i < 0 || i >= int(stores.size()))
        return nullptr;
    return stores[size_t(i)].get();
}

int arcDataSession::sensorCount() const
{
    return int(stores.size());
}

corvaneData *arcDataSession::sensorAt(int i) const
{
    return store(i);
}

QString arcDataSession::sensorSerial(int i) const
{
    corvaneData *s = store(i);
    return s ? s->getSensorSerial() : QString();
}

QString arcDataSession::sensorChamberSerial(int i) const
{
    corvaneData *s = store(i);
    return s ? s->getChamberSerial() : QString();
}

double arcDataSession::sensorRefreshRate(int i) const
{
    corvaneData *s = store(i);
    if (!s)
        return 0.0;
    sensorConfiguration config;
    s->getCurrentConfiguration(config);
    return double(config.refreshRate);
}

bool arcDataSession::isSensorConnected(int i) const
{
    corvaneData *s = store(i);
    return s && s->isConnected();
}

int arcDataSession::indexOfSensor(const QString &serial) const
{
    for (size_t i = 0; i < stores.size(); ++i) {
        if (stores[i]->getSensorSerial() == serial)
            return int(i);
    }
    return -1;
}

corvaneData *arcDataSession::sensorBySerial(const QString &serial) const
{
    // An unknown serial gives index -1, which store() turns into null, so no separate test is
    // needed here.
    return store(indexOfSensor(serial));
}

QVector<DataTransaction> arcDataSession::getSampleDataForSensorAndInterval(int i, quint64 start,
                                                                           quint64 end)
{
    QVector<DataTransaction> out;
    if (corvaneData *s = store(i))
        s->getDataInInterval(start, end, out);
    return out;
}

QVector<arcEvent *> arcDataSession::getEventDataForSensorAndInterval(int i, quint64 start,
                                                                     quint64 end,
                                                                     QVector<eventType> types)
{
    QVector<arcEvent *> out;
    corvaneData *s = store(i);
    if (!s) {
        qDebug().noquote() << " ========================== ";
        qDebug().noquote() << "arcDataSession::getEventDataForSensorAndInterval -> Failed to get "
                              "event data:"
                           << indexPath;
        qDebug().noquote() << "Data list size:" << sensorCount();
        qDebug().noquote() << "data ID:" << i;
        qDebug().noquote() << " ========================== ";
        return out;
    }
    // The store's own flag picks the event list, not the session's reanalysisModeActive. The run
    // and pointer queries choose in the same way, so events and runs shown together come from the
    // same analysis.
    if (s->isShowingReanalysis())
        s->getReanalysisEventsInInterval(start, end, types, out);
    else
        s->getEventsInInterval(start, end, types, out);
    return out;
}

void arcDataSession::visitEventsForSensorAndInterval(
    int i, quint64 start, quint64 end, const QVector<eventType> &types,
    const std::function<void(const arcEvent &)> &visit)
{
    if (corvaneData *s = store(i))
        s->visitEventsInInterval(start, end, types, s->isShowingReanalysis(), visit);
}

QVector<arcEvent> arcDataSession::getEventCopiesForSensorAndInterval(
    int i, quint64 start, quint64 end, const QVector<eventType> &types)
{
    QVector<arcEvent> out;
    visitEventsForSensorAndInterval(i, start, end, types,
                                    [&out](const arcEvent &e) { out.append(e); });
    return out;
}

QVector<runRecord> arcDataSession::getRunDataForSensorAndInterval(int i, quint64 start,
                                                                  quint64 end)
{
    corvaneData *s = store(i);
    if (!s)
        return QVector<runRecord>();
    if (s->isShowingReanalysis())
        return s->getReanalysisRunsInInterval(start, end);
    return s->getRunsInInterval(start, end);
}

QVector<arcEvent *> arcDataSession::getEventPointersForSensorAndInterval(int i, quint64 start,
                                                                         quint64 end)
{
    QVector<arcEvent *> out;
    corvaneData *s = store(i);
    if (!s)
        return out;
    if (s->isShowingReanalysis())
        s->getReanalysisEventPointersInInterval(start, end, out);
    else
        s->getEventPointersInInterval(start, end, out);
    return out;
}

// True when the last attempt to write the session index failed, or as soon as one store reports
// unsaved data.
bool arcDataSession::hasUnsavedData()
{
    if (sessionFileUnsaved)
        return true;
    for (const auto &s : stores) {
        if (s->hasUnsavedData())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Paths and names

QString arcDataSession::getSessionName() const
{
    if (baseFolder.isEmpty())
        return QString();
    // The name is the last component of the absolute path, so a relative base folder is resolved
    // first: a base of "data/Run5" gives "Run5".
    const QString path = QFileInfo(baseFolder).absoluteFilePath();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString arcDataSession::cleanPath(const QString &path)
{
    QString p = path;
    // Matches do not overlap and the result is not scanned again: "a//b" becomes "a/b", but
    // "a///b" becomes "a//b". Where two spellings of a folder must compare equal, QDir::cleanPath
    // is used instead.
    return p.replace(QLatin1String("//"), QLatin1String("/"));
}

QString arcDataSession::sessionSubfolder(const QString &serial, const QString &chamber) const
{
    // For serial S and chamber C this gives "/S/" in version 1.0.0 and "/S-C/" in 0.1.0. Any other
    // version gives an empty string, which callers have to handle.
    if (version == versionCurrent)
        return QStringLiteral("/%1/").arg(serial);
    if (version == versionOld)
        return QStringLiteral("/%1-%2/").arg(serial, chamber);
    return QString();
}

void arcDataSession::setSessionLock(QMutex *lock)
{
    // The mutex is borrowed, not owned: it must outlive its use here, and the session never
    // deletes it.
    sessionLock = lock;
}

// ---------------------------------------------------------------------------
// Changing the session

corvaneData *arcDataSession::addSensor(const QString &serial, const QString &chamber,
                                       const QString &address, const QString &port)
{
    // A serial that is already present returns its store before anything is created or written;
    // the chamber, address and port passed in are not used then.
    for (const auto &s : stores) {
        if (s->getSensorSerial() == serial)
            return s.get();
    }

    // The serial (and the chamber in "0.1.0") comes from the sensor and names its folder.
    const QString sub = sessionSubfolder(serial, chamber);
    // The sub-folder text carries slashes at both ends, so they are removed before the check. An
    // empty text has no folder name to check, and the serial alone decides.
    if (!pathcheck::checkComponent(serial, "arcDataSession::addSensor")
        || (!sub.isEmpty()
            && !pathcheck::checkComponent(folderComponent(sub), "arcDataSession::addSensor"))) {
        userPrompt::instance()->warn(
            QStringLiteral("Warning"),
            QStringLiteral("The serial number \"%1\" cannot be used as a folder name; the "
                           "sensor's data are not recorded.")
                .arg(pathcheck::fieldSafe(serial)));
        return nullptr;
    }

    QString folder;
    if (baseFolder.isEmpty()) {
        // No session folder yet: the store keeps what it gets in memory.
        qDebug() << "arcDataSession::addSensor: session has no folder, sensor" << serial
                 << "not written";
    } else {
        // Both values are filled in by one arg() call, so a "%1" or "%2" that happens to be part
        // of the base folder's name is not replaced in turn.
        folder = QStringLiteral("%1/%2").arg(baseFolder, sub);
        // A failure is only logged and the store is still created, so the sensor stays part of the
        // session. An existing folder counts as success.
        if (!QDir().mkpath(folder))
            qDebug() << "arcDataSession::addSensor: cannot create" << folder;
    }
    // The vector holds owning pointers, so growing it moves the pointers and not the stores. Store
    // addresses handed out earlier therefore remain valid.
    stores.push_back(std::make_unique<corvaneData>(folder, serial, chamber, address, port));

    QSettings settings;
    settings.beginGroup(settingsGroup);
    // The address is filed under the session named in the settings, the name loadSession puts
    // there, so a later load of that session can find it with storedAddress.
    const QString current = settings.value(currentSessionKey).toString();
    settings.beginGroup(current);
    settings.setValue(sensorKeyPrefix + serial, address);
    return stores.back().get();
}

bool arcDataSession::addSensorFromFolder(const QString &folder)
{
    // The serial is the last path component, so the folder must be given with "/" separators and
    // without a trailing one: "x/A" gives "A", while "x/A/" gives an empty serial.
    const QString serial = folder.split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
    QString address;
    {
        QSettings settings;
        settings.beginGroup(settingsGroup);
        const QString current = settings.value(currentSessionKey, serial).toString();
        settings.beginGroup(current);
        address = settings.value(sensorKeyPrefix + serial).toString();
    }
    auto s = std::make_unique<corvaneData>(folder, serial, QStringLiteral("Default"), address,
                                           QStringLiteral("80"));
    // The store joins the session only if the folder held something; otherwise the local pointer
    // destroys it on return.
    const bool found = s->loadFromFolder(folder);
    if (found)
        stores.push_back(std::move(s));
    return found;
}

void arcDataSession::switchSavedDataViewMode(QString reanalysisFile)
{
    // The locker is held through a pointer because the lock is optional. It lives until the
    // function returns, so the store changes and the closing save happen under one lock.
    std::unique_ptr<QMutexLocker> locker;
    if (sessionLock)
        locker = std::make_unique<QMutexLocker>(sessionLock);
    // The suffix is kept as passed, with its leading ";", because saveSession appends it directly
    // to the index file name: ";r.dat" yields "index.dat;r.dat", which a load splits into two
    // fields.
    reanalysisSuffix = reanalysisFile;
    reanalysisModeActive = !reanalysisFile.isEmpty();
    // A store without results in memory reads its reanalysis file, as a load would.
    QString name = reanalysisFile;
    if (name.startsWith(QLatin1Char(';')))
        name.remove(0, 1);
    const bool nameOk = reanalysisModeActive
                        && pathcheck::checkComponent(name, "arcDataSession::switchSavedDataViewMode");
    for (const auto &s : stores) {
        // Results already in memory are kept rather than read again, and a store without a folder
        // has no file to read.
        if (nameOk && !s->hasReanalysisResults() && !s->getFolder().isEmpty()) {
            const QString folder = QDir::cleanPath(s->getFolder());
            const QString file = folder + QLatin1Char('/') + name;
            if (QFileInfo::exists(file))
                s->loadReanalysisFile(folder, file);
        }
        // Done for each store, even if nothing was loaded, so the stores' flags follow the
        // session's mode both when it is switched on and when it is switched off.
        s->showReanalysis(reanalysisModeActive);
    }
    save();
}

bool arcDataSession::isReanalysisModeActive()
{
    return reanalysisModeActive;
}

// ---------------------------------------------------------------------------
// The session index file

bool arcDataSession::save()
{
    return saveSession(baseFolder, indexPath, reanalysisSuffix);
}

bool arcDataSession::saveSession(const QString &base, const QString &path,
                                 const QString &suffix)
{
    // A session without an index path counts as saved, and the return comes before the members are
    // changed.
    if (path.isEmpty())
        return true;
    // When called from save(), the arguments refer to these same members. Assigning a QString to
    // itself is harmless, so both ways of calling work.
    baseFolder = base;
    indexPath = path;

    // The file is replaced only when what it says changed.
    QByteArray text;
    // The whole text is built in memory first so that it can be compared with the file. The codec
    // is set before the first write to make the bytes independent of the system locale.
    QTextStream out(&text, QIODevice::WriteOnly);
    out.setCodec("UTF-8");
    out << versionLineText << 'V' << version << ';' << '\n';
    // The count is informational: this line splits into two fields, and loadSessionLines ignores
    // lines with fewer than five.
    out << "Data file counts ; " << int(stores.size()) << '\n';

    bool ok = true;
    for (const auto &s : stores) {
        const QString serial = s->getSensorSerial();
        const QString chamber = s->getChamberSerial();
        QString folderName = folderComponent(sessionSubfolder(serial, chamber));
        QString addressField;
        if (version == versionCurrent) {
            // With an empty address and port 80 the field is ":80". parseHostField rejects that on
            // loading, and the address is then looked up in the settings.
            addressField = QStringLiteral("%1:%2").arg(s->getAddress(), s->getPort());
        } else if (version == versionOld) {
            // A store loaded from another folder keeps it, named in the line.
            const QString own = QFileInfo(QDir::cleanPath(s->getFolder())).fileName();
            // The slashes around the name tell the loader that this field is a folder. If the name
            // matches the usual serial-chamber form, the field stays empty and the loader derives
            // the folder itself.
            if (!s->getFolder().isEmpty() && !own.isEmpty() && own != folderName) {
                folderName = own;
                addressField = QStringLiteral("/%1/").arg(own);
            }
        }
        if (version == versionCurrent || version == versionOld) {
            // A sensor with an unusable folder name gets no line and no index. The remaining
            // sensors are still handled, but the result becomes false.
            if (!pathcheck::checkComponent(folderName, "arcDataSession::saveSession")) {
                ok = false;
                continue;
            }
        }
        const QString sub = folderName.isEmpty() ? QString() : QStringLiteral("/%1/").arg(folderName);
        QDir().mkpath(QStringLiteral("%1/%2").arg(base, sub));
        // The loader reads these fields by position: label, serial, chamber, address or folder,
        // index name, and optionally the reanalysis name that the suffix adds as a sixth field.
        // Changing the order here requires the same change in loadSessionLines.
        out << "data file;" << pathcheck::fieldSafe(serial) << ';' << pathcheck::fieldSafe(chamber)
            << ';' << pathcheck::fieldSafe(addressField) << ';' << sensorIndexFileName << suffix
            << '\n';
        const QString storeIndex =
            QStringLiteral("%1/%2/%3").arg(base, folderName, sensorIndexFileName);
        if (!s->saveIndex(base, folderName, storeIndex)) {
            qDebug() << "Failed to saved data";
            ok = false; // the other sensors are still listed and saved
        }
    }
    // QTextStream buffers its output, so without the flush the byte array could lack the last
    // lines when it is written.
    out.flush();
    // The stream status is tested first, so an incompletely built text never reaches the file. The
    // flag makes hasUnsavedData report the failure until a save succeeds.
    sessionFileUnsaved = out.status() != QTextStream::Ok || !fileio::writeWholeIfChanged(path, text);
    if (sessionFileUnsaved) {
        qDebug() << "Failed to save session file";
        return false;
    }
    return ok;
}

bool arcDataSession::loadSession(const QString &base, const QString &path, bool saveAfterLoad)
{
    QStringList parts;
    if (path.contains(QLatin1Char('\\')))
        parts = path.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    else if (path.contains(QLatin1Char('/')))
        parts = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    else
        return false;
    // The session name is the folder holding the index file, the second component from the end:
    // "x/Run5/index.corvane_session" gives "Run5". A path without any separator was refused above,
    // before the settings were touched.
    const QString sessionName = parts.value(parts.size() - 2);

    QVariant previous;
    bool hadPrevious = false;
    {
        QSettings settings;
        settings.beginGroup(settingsGroup);
        hadPrevious = settings.contains(currentSessionKey);
        previous = settings.value(currentSessionKey);
        // The settings file is not written again for the session it names already.
        if (!hadPrevious || previous.userType() != QMetaType::QString
            || previous.toString() != sessionName)
            settings.setValue(currentSessionKey, sessionName);
    }
    auto restoreSetting = [&]() {
        QSettings settings;
        settings.beginGroup(settingsGroup);
        // A setting that did not exist before is removed again rather than left behind with an
        // empty value.
        if (hadPrevious)
            settings.setValue(currentSessionKey, previous);
        else
            settings.remove(currentSessionKey);
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        restoreSetting();
        return false;
    }
    // From here on a failed load rolls back only the setting. The paths and any stores already
    // built stay in the object, so a session whose load failed should be discarded.
    baseFolder = cleanPath(base);
    indexPath = cleanPath(path);
    stores.reserve(stores.size() + 5);

    QTextStream in(&file);
    in.setCodec("UTF-8");
    if (!loadSessionLines(base, sessionName, in)) {
        restoreSetting();
        return false;
    }
    // The save below may replace this same file, which Windows can refuse while it is still open.
    file.close();
    // A failed save does not turn the load into a failure; if the index itself could not be
    // written, sessionFileUnsaved remembers it.
    if (saveAfterLoad)
        save();
    return true;
}

bool arcDataSession::loadSessionLines(const QString &base, const QString &sessionName,
                                      QTextStream &in)
{
    // Folders of the stores held, so that a folder gets one store.
    QSet<QString> folders;
    // Cleaned paths serve as keys, so spellings that differ in doubled or trailing slashes count
    // as one folder.
    for (const auto &s : stores)
        folders.insert(QDir::cleanPath(s->getFolder()));
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.contains(versionLineText)) {
            // Example: "Corvane data sessionV1.0.0;" loses its ";" and splits at the dots into
            // "Corvane data sessionV1", "0" and "0"; the part after "V" is "1", giving "1.0.0".
            // Missing parts become "0", so "V1" also reads as 1.0.0. Without such a line the
            // constructor's version applies.
            QString text = line;
            text.remove(QLatin1Char(';'));
            const QStringList pieces = text.split(QLatin1Char('.'));
            auto piece = [](const QString &p) { return p.isEmpty() ? QStringLiteral("0") : p; };
            const QString major = piece(pieces.value(0).split(QLatin1Char('V')).value(1));
            version = major + QLatin1Char('.') + piece(pieces.value(1)) + QLatin1Char('.')
                      + piece(pieces.value(2));
            continue;
        }
        const QStringList f = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        // Five fields are the minimum because positions up to 4 are read below without further
        // tests.
        if (f.size() < 5 || !f.at(0).contains(QLatin1String("data file")))
            continue;

        QString address = QStringLiteral("0.0.0.0");
        QString serial = placeholderSerial;
        const QString chamber = f.at(2);
        QString port = QStringLiteral("80");
        QString folderPart;
        if (version == versionOld) {
            // Field 3 decides how an old line is read. With a slash it is the folder and field 1
            // the serial; when empty, the folder is derived; otherwise field 1 is the folder and
            // field 3 the serial.
            if (f.at(3).contains(QLatin1Char('/'))) {
                folderPart = cleanPath(f.at(3));
                serial = cleanPath(f.at(1));
            } else if (f.at(3).isEmpty()) {
                // The form this program writes: serial, chamber, no folder field.
                serial = cleanPath(f.at(1));
                // Must match the name sessionSubfolder builds for this version: serial S and
                // chamber C give "S-C".
                folderPart = serial + QLatin1Char('-') + chamber;
            } else {
                folderPart = cleanPath(f.at(1));
                serial = cleanPath(f.at(3));
            }
            // The address is not taken from the line in this version, so the settings are the only
            // source.
            address = storedAddress(sessionName, serial);
        } else if (version == versionCurrent) {
            bool hostFound = false;
            // The serial field when it carries the model prefix; otherwise the
            // last field that does (a chamber or host may carry it too).
            const QString serialField = cleanPath(f.at(1));
            const bool serialInPlace = serialField.contains(modelPrefix);
            if (serialInPlace)
                serial = serialField;
            // The host is searched for in all fields, not at a fixed position, and the last match
            // wins. A host without a port leaves the default port in place.
            for (const QString &field : f) {
                const QString text = cleanPath(field);
                if (!serialInPlace && text.contains(modelPrefix))
                    serial = text;
                QString a;
                QString p;
                if (parseHostField(text, a, p)) {
                    hostFound = true;
                    address = a;
                    if (!p.isEmpty())
                        port = p;
                }
            }
            // Clearing the preset address is what triggers the settings lookup below; left as it
            // was, it would pass for a known one.
            if (!hostFound)
                address.clear();
        } else {
            qDebug() << "arcDataSession::loadSession: unknown session version" << version;
            // An unknown version ends the whole load, since no field of its lines can be
            // interpreted. It is noticed only at the first sensor line.
            return false;
        }

        const QString indexName = f.at(4);
        // This test ends the whole load, whereas a name refused by the path check further down
        // only skips its own line.
        if (!indexName.contains(QLatin1String(".dat"))) {
            qDebug() << "File name doesn't contain .dat";
            return false;
        }
        const QString reanalysisName = f.size() > 5 ? f.at(5) : QString();

        if (address.isEmpty() || serial == placeholderSerial) {
            qDebug().noquote() << " ============== ";
            qDebug().noquote() << "Repair Address";
            // The placeholder itself contains the model prefix, so the prefix test alone would not
            // exclude it.
            if (serial != placeholderSerial && serial.contains(modelPrefix))
                address = storedAddress(sessionName, serial);
            if (address.isEmpty())
                address = QStringLiteral("0.0.0.0");
            qDebug().noquote() << " ============== ";
        }

        // Names from the file become paths: each must be a plain folder or file name.
        const QString folderName = version == versionOld ? folderPart : serial;
        if (!pathcheck::checkComponent(folderComponent(folderName), "arcDataSession::loadSession")
            || !pathcheck::checkComponent(indexName, "arcDataSession::loadSession")
            || (!reanalysisName.isEmpty()
                && !pathcheck::checkComponent(reanalysisName, "arcDataSession::loadSession"))) {
            qDebug() << "arcDataSession::loadSession: sensor line skipped" << line;
            continue;
        }
        // A folder field of "/A/" first gives "base//A/", which cleanPath reduces to "base/A/".
        // The index path goes from "base//A//index.dat" to "base/A/index.dat" in the same way.
        const QString sensorFolder = cleanPath(QStringLiteral("%1/%2").arg(base, folderName));
        const QString storeIndex =
            cleanPath(QStringLiteral("%1/%2/%3").arg(base, folderName, indexName));
        // Removes the trailing slash as well, so "/A/" on one line and "A" on another give the
        // same key.
        const QString folderKey = QDir::cleanPath(sensorFolder);
        if (folders.contains(folderKey)) {
            qDebug() << "arcDataSession::loadSession: a second line for the folder of" << serial
                     << "skipped";
            continue;
        }

        if (version == versionOld) {
            qDebug().noquote() << "Session V1:" << sensorFolder << serial << chamber << address
                               << port;
            qDebug().noquote() << "Session V1 Native:" << baseFolder << folderPart << storeIndex;
        } else {
            qDebug().noquote() << "Session V2:" << sensorFolder << serial << chamber << address
                               << port;
            qDebug().noquote() << "Session V2 Native :" << baseFolder << serial << storeIndex;
        }
        auto s = std::make_unique<corvaneData>(sensorFolder, serial, chamber, address, port);
        // A store whose index cannot be loaded is still added below, so the sensor remains listed
        // in the session and in later saves.
        if (!s->loadIndex(baseFolder, folderName, storeIndex)) {
            if (version == versionOld)
                qDebug().noquote() << "Failed to get all files" << baseFolder << "," << folderPart
                                   << "," << storeIndex;
            else
                qDebug().noquote() << "Version 2: No back up file found ->" << storeIndex;
        }

        // Mode and suffix belong to the session but are set for each line read, so the last one
        // decides. saveSession puts the same suffix on each line it writes, so the lines of a
        // saved file agree.
        if (reanalysisName.isEmpty()) {
            reanalysisModeActive = false;
            reanalysisSuffix.clear();
        } else {
            const QString folder = cleanPath(QStringLiteral("%1/%2").arg(base, folderName));
            s->loadReanalysisFile(
                folder, cleanPath(QStringLiteral("%1/%2/%3").arg(base, folderName, reanalysisName)));
            reanalysisModeActive = true;
            // Splitting the line removed the ";", and it is put back because saveSession expects
            // the suffix to bring its own separator.
            reanalysisSuffix = QLatin1Char(';') + reanalysisName;
        }

        try {
            // The folder is recorded only after the store has been added. If push_back throws, the
            // key is not kept, the store is destroyed at the end of this pass, and reading goes on
            // with the next line.
            stores.push_back(std::move(s));
            folders.insert(folderKey);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Exception caught: bool arcDataSession::loadSession(QString "
                                  "baseFolder, QString indexPath) -> "
                               << e.what() << " load session";
        }
    }
    // Reaching the end is success even when no sensor line was found, so an empty index opens as a
    // session without sensors.
    return true;
}
