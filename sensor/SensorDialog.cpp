/*
 * Lets the user connect sensors and keeps the registry of accepted ones, keyed by serial number. A
 * new sensor lives in pendingSensor until accepted moves it into the registry; known sensors are
 * reconnected in place, singly or one after another. Status signals from both paths arrive at the
 * same slots, and the reconnecting flag decides which path handles them, with currentSerial naming
 * the sensor being reconnected. statusCounter counts failed tries for either path, and the fifth
 * one gives up. Message boxes that follow a signal are mostly opened through a zero timer, so that
 * the emitter can finish first.
 */
#include "SensorDialog.h"
#include "ui_SensorDialog.h"

#include "arcSensor.h"
#include "dataObjectWidget.h"
#include "pathcheck.h"
#include "sensorDiscovery.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidgetItem>
#include <QTimer>

namespace {

const QString settingsGroup = QStringLiteral("connectionSettings");
const QString sensorIpKey = QStringLiteral("sensorIP");
const QString chamberIdKey = QStringLiteral("chamberID");
const QString currentSessionKey = QStringLiteral("Current_Session");
const QString sensorKeyPrefix = QStringLiteral("Sensor: ");
const QString defaultSensorAddress = QStringLiteral("192.168.0.100");
const QString defaultChamberId = QStringLiteral("Default");
const QString idleText = QStringLiteral("- - -");

const char idleStyle[] = "background-color: #F0F0F0;";
const char busyStyle[] = "background-color: #EDE5B4;";
const char connectedStyle[] = "background-color: #ACE8DC;";
const char failedStyle[] = "background-color: #F8C1BA;";

const QString alreadyConnectedTitle = QStringLiteral("Sensor Already Connected");
const QString timedOutTitle = QStringLiteral("Connection to sensor timed out");

// Ignores case, so "connected" and "CONNECTED" are the same status. The second text is read as
// Latin-1.
bool sameText(const QString &a, const char *b)
{
    return QString::compare(a, QLatin1String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

SensorDialog::SensorDialog(QWidget *parent) : QDialog(parent), colorManager(nullptr)
{
    ui = new Ui::SensorDialog;
    ui->setupUi(this);
    // Needs the widgets made by setupUi, and leaves the accept button disabled until a sensor has
    // connected.
    resetConnectionUi();
    loadConnectionSettings();
    ui->sensorTable->hide();
    ui->sensorTable->setHorizontalHeaderLabels(
        {QStringLiteral("Serial Number"), QStringLiteral("Network IP address")});
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    scanner = new sensorDiscovery(this);
    programFolder = QCoreApplication::applicationDirPath();

    // These text-based connections are checked at run time only: after renaming a slot or changing
    // its parameters, the build still succeeds and the connection fails with a warning.
    connect(ui->connectSensor, SIGNAL(clicked()), this, SLOT(createNewSensor()));
    connect(ui->accept, SIGNAL(clicked()), this, SLOT(accepted()));
    connect(ui->discard, SIGNAL(clicked()), this, SLOT(discarded()));
    connect(ui->chamber, SIGNAL(textChanged(QString)), this, SLOT(chamberChanged()));
    connect(ui->scanNetwork, SIGNAL(clicked()), this, SLOT(scanNetwork()));
    connect(ui->configSensorIP, SIGNAL(clicked()), this, SLOT(openIPConfig()));
    connect(ui->sensorTable, SIGNAL(cellClicked(int, int)), this, SLOT(sensorScanSelection(int, int)));
    connect(scanner, SIGNAL(scanFinished()), this, SLOT(scannerUpdate()));
    connect(scanner, SIGNAL(datagramReceived()), this, SLOT(dataToRead()));
    connect(scanner, SIGNAL(sensorFound(QString, quint32, QString)), this,
            SLOT(sensorFound(QString, quint32, QString)));
    adjustSize();
}

SensorDialog::~SensorDialog()
{
    // The sensors end with the registry: their request threads stop here
    // rather than running on into the end of the process.
    for (arcSensor *s : qAsConst(sensors)) {
        // Cut off first, so that no signal sent while closing reaches a dialog that is being
        // destroyed. The sensor is deleted directly rather than with deleteLater, as there may be
        // no event loop left to carry that out.
        disconnect(s, nullptr, this, nullptr);
        s->closeConnection();
        delete s;
    }
    sensors.clear();
    if (pendingSensor) {
        disconnect(pendingSensor, nullptr, this, nullptr);
        pendingSensor->closeConnection();
        delete pendingSensor;
        pendingSensor = nullptr;
    }
    delete ui;
}

// ---------------------------------------------------------------- seams

void SensorDialog::setMessageBoxRunner(messageBoxRunner runner)
{
    boxRunner = std::move(runner);
}

void SensorDialog::setSensorSetup(std::function<void(arcSensor *)> setup)
{
    // Applies to sensors created from now on; newSensor calls it before the sensor is connected.
    sensorSetup = std::move(setup);
}

int SensorDialog::runBox(QMessageBox &box)
{
    // Texts carry addresses and serials from outside: shown as they are.
    box.setTextFormat(Qt::PlainText);
    // An installed runner replaces the real box, so it must return a QMessageBox::StandardButton
    // value: showReconnectTimeout compares the answer with Yes.
    return boxRunner ? boxRunner(box) : box.exec();
}

QString SensorDialog::ipConfigProgramName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ZelmorIPConfig.exe");
#else
    return QStringLiteral("ZelmorIPConfig");
#endif
}

// ---------------------------------------------------------------- registry

arcSensor *SensorDialog::currentSensor() const
{
    // Null when currentSerial is not in the registry, for example after that sensor was removed.
    return sensors.value(currentSerial, nullptr);
}

// Either match is enough: createNewSensor asks by address and accepted by serial. Addresses are
// compared as text, so two spellings of the same address count as different. The pending sensor is
// not looked at.
bool SensorDialog::isSensorPresent(const QString &serial, const QString &address) const
{
    if (sensors.contains(serial))
        return true;
    for (arcSensor *s : sensors) {
        if (s->getHost() == address)
            return true;
    }
    return false;
}

arcSensor *SensorDialog::newSensor(const QString &host, int port)
{
    // Created without a parent, so this dialog must delete it: the pointer has to end up in
    // pendingSensor or in the registry.
    arcSensor *s = new arcSensor(host, port);
    // Samples fetched after a restart of the program get the time base of
    // those the store holds of the same run of the sensor.
    s->setRememberStart(true);
    if (sensorSetup)
        sensorSetup(s);
    return s;
}

// The caller must also drop its own pointer from the registry or from pendingSensor, since the
// object is deleted once control is back in the event loop.
void SensorDialog::releaseSensor(arcSensor *sensor)
{
    if (!sensor)
        return;
    // Comes before closeConnection, so that a status sent while closing is not taken for a failed
    // try.
    disconnect(sensor, nullptr, this, nullptr);
    sensor->closeConnection();
    // The request may come from inside one of the sensor's own signals.
    sensor->deleteLater();
}

void SensorDialog::connectStatus(arcSensor *sensor)
{
    // Each call adds a connection.
    connect(sensor, SIGNAL(statusUpdate(QString)), this, SLOT(statusUpdate(QString)));
    connect(sensor, SIGNAL(connectionError(QString)), this, SLOT(connectionError(QString)),
            Qt::UniqueConnection);
    connect(sensor, SIGNAL(connectionRefused(QString)), this, SLOT(sensorRefused(QString)), Qt::UniqueConnection);
}

void SensorDialog::disconnectStatus(arcSensor *sensor)
{
    if (!sensor)
        return;
    // Removes each connection between this signal and slot, so one call is enough even after
    // several calls of connectStatus.
    disconnect(sensor, SIGNAL(statusUpdate(QString)), this, SLOT(statusUpdate(QString)));
    disconnect(sensor, SIGNAL(connectionError(QString)), this, SLOT(connectionError(QString)));
    disconnect(sensor, SIGNAL(connectionRefused(QString)), this, SLOT(sensorRefused(QString)));
}

void SensorDialog::sensorRefused(QString reason)
{
    // sender() is valid only while the slot runs from a signal, so a direct call of this method
    // would find no sensor here.
    arcSensor *s = qobject_cast<arcSensor *>(sender());
    // A refusal is final for this attempt: with the status signals cut, later ones are no longer
    // counted as tries.
    disconnectStatus(s);
    statusCounter = 0;
    qDebug().noquote() << "SensorDialog: connection refused:" << reason;
    // The refused sensor stays in pendingSensor; the next createNewSensor releases it.
    if (s && s == pendingSensor) {
        resetConnectionUi();
        setStatus(QStringLiteral("Connection refused"), failedStyle);
        return;
    }
    // Goes on only if the refusal comes from the sensor being reconnected. The flag is cleared
    // before autoConnectNext, because reconnectSensor sets it again for the next sensor.
    if (reconnecting && s && s == sensors.value(currentSerial, nullptr)) {
        // The sensor's tile shows why; "Connect All" goes on with the next one.
        reconnecting = false;
        autoConnectNext();
    }
}

// Enters a sensor without connecting it; reconnectSensor can do that later. A port text that is
// not a number gives port 0.
void SensorDialog::registerSensor(const QString &serial, const QString &host, const QString &port)
{
    currentSerial = serial;
    arcSensor *s = newSensor(host, port.toInt());
    // The old sensor of this serial has to be released before insert overwrites its pointer, or
    // nothing would be left to delete it by.
    if (arcSensor *old = sensors.value(serial, nullptr))
        releaseSensor(old);
    sensors.insert(serial, s);
}

void SensorDialog::clearSensors()
{
    for (arcSensor *s : qAsConst(sensors))
        releaseSensor(s);
    sensors.clear();
    // The pending sensor is closed but not deleted. It stays in pendingSensor until
    // createNewSensor or the destructor disposes of it.
    closePendingSensor();
    currentSerial.clear();
    resetConnectionUi();
}

bool SensorDialog::removeSensor(QString sensorSerial)
{
    if (!sensors.contains(sensorSerial))
        return false;
    // take empties the entry before sensorRemoved is emitted, so a receiver that asks the registry
    // no longer finds the sensor. An unknown serial emits nothing.
    releaseSensor(sensors.take(sensorSerial));
    emit sensorRemoved(sensorSerial);
    return true;
}

void SensorDialog::closePendingSensor()
{
    if (!pendingSensor)
        return;
    // A reply already on its way must not show its error once the attempt is given up.
    disconnect(pendingSensor, SIGNAL(connectionError(QString)), this, SLOT(connectionError(QString)));
    disconnect(pendingSensor, SIGNAL(connectionRefused(QString)), this, SLOT(sensorRefused(QString)));
    pendingSensor->closeConnection();
}

// ---------------------------------------------------------------- form

void SensorDialog::setStatus(const QString &text, const char *styleSheet)
{
    ui->sensorStatus->setText(text);
    ui->sensorStatus->setStyleSheet(QLatin1String(styleSheet));
}

void SensorDialog::resetConnectionUi()
{
    setStatus(idleText, idleStyle);
    ui->sensorSerial->setText(idleText);
    ui->sensorDate->setText(idleText);
    // statusOfNewConnection enables the button again once a sensor has connected, so a failed or
    // abandoned attempt cannot be accepted.
    ui->accept->setEnabled(false);
}

void SensorDialog::loadConnectionSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    // The defaults apply while the settings hold no value for the key.
    ui->sensorAddress->setText(settings.value(sensorIpKey, defaultSensorAddress).toString());
    chamberIdText = settings.value(chamberIdKey, defaultChamberId).toString();
    ui->chamber->setText(chamberIdText);
}

// Called from accepted but not from discarded, so address and chamber edits are stored only
// together with a new sensor.
void SensorDialog::saveConnectionSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue(sensorIpKey, ui->sensorAddress->text());
    settings.setValue(chamberIdKey, chamberIdText);
}

void SensorDialog::chamberChanged()
{
    chamberIdText = ui->chamber->text();
}

void SensorDialog::closeEvent(QCloseEvent *event)
{
    // Closing the window counts as Discard: the pending attempt is closed and the dialog is
    // rejected.
    discarded();
    event->accept();
}

// ---------------------------------------------------------------- a new sensor

void SensorDialog::createNewSensor()
{
    const QString address = ui->sensorAddress->text();
    // An address in the registry is turned away, since that sensor is to be reconnected through
    // its tile. An address that was merely tried before can be tried again, as the pending sensor
    // is not in the registry.
    if (isSensorPresent(QString(), address)) {
        QMessageBox box(QMessageBox::Warning, alreadyConnectedTitle,
                        QStringLiteral("The sensor with IP ") + address
                            + QStringLiteral(" is already present in the system.\n Please, try reconnecting to it "
                                             "through it's widget, which is located on the main window of this "
                                             "application"),
                        QMessageBox::Ok);
        runBox(box);
        return;
    }
    // There is one attempt at a time. Releasing the former one also cuts its signals, so a late
    // reply cannot be taken for an answer of the new sensor.
    if (pendingSensor) {
        releaseSensor(pendingSensor);
        pendingSensor = nullptr;
    }
    // Sends the coming status signals to statusOfNewConnection, even if a reconnection was under
    // way.
    reconnecting = false;
    pendingSensor = newSensor(address, ui->sensorPort->text().toInt());
    pendingSensor->connectToSensor();
    connectStatus(pendingSensor);
    resetConnectionUi();
    setStatus(QStringLiteral("Connecting"), busyStyle);
}

void SensorDialog::connectionError(QString errorText)
{
    // A request that failed is a failed try, as a time-out is: it counts.
    if (reconnecting) {
        // Errors of sensors other than the one being reconnected are ignored, so they do not use
        // up its tries.
        arcSensor *s = sensors.value(currentSerial, nullptr);
        if (s && sender() == s)
            reconnectionFailed(s);
        return;
    }
    if (sender() != pendingSensor)
        return;
    // A new connection shows why it failed while the sensor keeps trying.
    newConnectionFailed(
        QStringLiteral("%1. Retrying").arg(errorText.isEmpty() ? QStringLiteral("No answer") : errorText));
}

void SensorDialog::statusUpdate(QString status_message)
{
    if (reconnecting)
        statusOfReconnection(status_message);
    else
        statusOfNewConnection(status_message);
}

// Whatever is neither "Connecting" nor a valid "Connected" counts as a failed try, so a new status
// text sent by the sensor would end up there too.
void SensorDialog::statusOfNewConnection(const QString &status)
{
    if (sameText(status, "Connecting")) {
        resetConnectionUi();
        setStatus(status, busyStyle);
        return;
    }
    // A "Connected" that arrives when the sensor is already back in StateDisconnected falls
    // through and counts as a failure.
    if (sameText(status, "Connected") && pendingSensor && pendingSensor->getState() != StateDisconnected) {
        statusCounter = 0;
        // The attempt is over, so later status changes of this sensor no longer alter the form
        // while the user decides.
        disconnectStatus(pendingSensor);
        setStatus(QStringLiteral("Connected"), connectedStyle);
        ui->sensorSerial->setText(pendingSensor->getSerialNumber());
        ui->sensorDate->setText(pendingSensor->getSensorTime());
        ui->accept->setEnabled(true);
        return;
    }
    newConnectionFailed(QStringLiteral("Connection timed out. Retrying"));
}

void SensorDialog::newConnectionFailed(const QString &retrying)
{
    resetConnectionUi();
    // Failures 1 to 4 show the retry text and leave the sensor trying. The fifth closes it,
    // reports the time-out and sets the count back to 0 for the next attempt.
    ++statusCounter;
    if (statusCounter <= 4) {
        setStatus(retrying, busyStyle);
        return;
    }
    disconnectStatus(pendingSensor);
    setStatus(QStringLiteral("Connection timed out"), failedStyle);
    // Copied now, because pendingSensor may be another sensor or null by the time the box opens.
    const QString address = pendingSensor ? pendingSensor->getHost() : QString();
    if (pendingSensor)
        pendingSensor->closeConnection();
    statusCounter = 0;
    // The box opens once the sensor's reply handling is over.
    QTimer::singleShot(0, this, [this, address]() {
        const QString advice = QStringLiteral(
            "Please, check that the sensor is powered on and connected to the same network as this PC and "
            "try again.\nAlternatively, the network scanner can be used to find all the Corvane devices "
            "connected to the network.");
        const QString text = address.isEmpty()
            ? advice
            : QStringLiteral("No sensor was connected to the IP address = %1.\n").arg(address) + advice;
        QMessageBox box(QMessageBox::Warning, timedOutTitle, text, QMessageBox::Ok, this);
        runBox(box);
    });
}

void SensorDialog::accepted()
{
    if (!pendingSensor)
        return;
    // The serial is known only after connecting, so duplicates that the address check in
    // createNewSensor could not see are caught here. When a check fails, the sensor stays pending
    // and the dialog stays open.
    const QString serial = pendingSensor->getSerialNumber();
    if (isSensorPresent(serial, QString())) {
        QMessageBox box(QMessageBox::Warning, alreadyConnectedTitle,
                        QStringLiteral("The sensor with serial number ") + serial
                            + QStringLiteral(" is already present in the system.\nPlease, try reconnecting to "
                                             "it through it's widget, which is located on the main window of "
                                             "this application"),
                        QMessageBox::Ok);
        runBox(box);
        return;
    }
    // The serial names the sensor's folder and settings keys.
    if (!pathcheck::checkComponent(serial, "SensorDialog::accepted")) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Invalid Sensor Serial Number"),
                        QStringLiteral("The sensor reported the serial number \"%1\", which cannot be used as a "
                                       "folder name. The sensor was not added.")
                            .arg(serial),
                        QMessageBox::Ok, this);
        runBox(box);
        return;
    }
    ui->sensorTable->hide();
    currentSerial = serial;
    // Ownership passes to the registry. Setting pendingSensor to null keeps the next
    // createNewSensor or the destructor from deleting the same sensor through it.
    sensors.insert(serial, pendingSensor);
    pendingSensor = nullptr;
    resetConnectionUi();
    saveConnectionSettings();
    // Last, so that code reacting to the accepted dialog finds the sensor registered under
    // currentSerial and the settings written.
    QDialog::accept();
}

void SensorDialog::discarded()
{
    closePendingSensor();
    resetConnectionUi();
    QDialog::reject();
}

// ---------------------------------------------------------------- reconnecting

void SensorDialog::reconnectSensor(QString sensorSerial)
{
    arcSensor *s = sensors.value(sensorSerial, nullptr);
    if (!s)
        return;
    // A sensor that is still connected is closed first, so the attempt starts from a closed
    // connection.
    if (s->isConnected())
        s->closeConnection();
    // Both are set before the signals are connected, because the status and error slots use them
    // to find the sensor. With a single currentSerial, only one reconnection can be followed at a
    // time.
    reconnecting = true;
    currentSerial = sensorSerial;
    s->connectToSensor();
    connectStatus(s);
}

// "Connecting" and "Disconnected" are merely logged; "Reconnecting" is the status that counts as a
// failed try. Other texts are ignored.
void SensorDialog::statusOfReconnection(const QString &status)
{
    arcSensor *s = sensors.value(currentSerial, nullptr);
    if (!s)
        return;
    if (sameText(status, "Connecting")) {
        qDebug() << "SensorDialog::statusUpdate: Trying to connect to sensor.";
    } else if (sameText(status, "Disconnected")) {
        qDebug() << "SensorDialog::statusUpdate: Reconnection failed. Retrying";
    } else if (sameText(status, "Connected")) {
        statusCounter = 0;
        disconnectStatus(s);
        // Cleared before the signal and autoConnectNext: the latter may start the next
        // reconnection, which sets the flag again.
        reconnecting = false;
        const QString reported = s->getSerialNumber();
        // The address alone does not prove which sensor answered, so the reported serial must
        // match the recorded one before the reconnection counts as successful.
        if (currentSerial == reported) {
            emit sensorReconnectSuccessful(currentSerial);
            autoConnectNext();
            return;
        }
        // Copies for the box, as currentSerial may name another sensor by the time it opens.
        const QString serial = currentSerial;
        const QString address = s->getHost();
        // Another sensor answers at this address: nothing of it may reach the
        // recorded sensor's store while the box is open.
        s->closeConnection();
        QTimer::singleShot(0, this, [this, serial, reported, address]() {
            showWrongSerial(serial, reported, address);
        });
    } else if (sameText(status, "Reconnecting")) {
        reconnectionFailed(s);
    }
}

void SensorDialog::reconnectionFailed(arcSensor *s)
{
    // The first four failures return here; the fifth goes on to the time-out box. Resetting the
    // count gives a retry chosen there five tries of its own.
    if (++statusCounter <= 4)
        return;
    statusCounter = 0;
    s->closeConnection();
    // The box gets the serial rather than the sensor pointer, since the sensor may be deleted
    // before the timer fires.
    const QString serial = currentSerial;
    const QString address = s->getHost();
    QTimer::singleShot(0, this, [this, serial, address]() { showReconnectTimeout(serial, address); });
}

void SensorDialog::showWrongSerial(const QString &serial, const QString &reported, const QString &address)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Wrong sensor serial"),
                    QStringLiteral("An error ocurred while trying to connect to the sensor with serial number %1. "
                                   "Another sensor with serial %2  was found connected to the same IP address "
                                   "( %3 ).\n\nA new connection will be created to properly add the sensor (no "
                                   "data will be lost)")
                        .arg(serial, reported, address),
                    QMessageBox::Ok, this);
    runBox(box);
    // Runs after the box is closed. If the sensor has been removed in the meantime, removeSensor
    // does nothing and no second sensorRemoved is sent.
    removeSensor(serial);
}

void SensorDialog::showReconnectTimeout(const QString &serial, const QString &address)
{
    QMessageBox box(QMessageBox::Warning, timedOutTitle,
                    QStringLiteral("Failed to stablish a connection with the sensor with serial number %1 and IP "
                                   "address = %2.\n\nIf the IP address is 0.0.0.0 this may indicate old session "
                                   "version, or that the address is missing you can still load in the sensor by "
                                   "removing the sensor and reconnecting.\n\nPlease check that the sensor is "
                                   "powered on and connected to the same network as this PC and try again. If the "
                                   "sensor's IP changed, please create a new connection. (Saved data will not be "
                                   "lost). ")
                        .arg(serial, address),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Only the labels change: the answer is still Yes for a retry and No for a cancel.
    box.button(QMessageBox::Yes)->setText(tr("  Retry Connection  "));
    box.button(QMessageBox::No)->setText(tr("Cancel"));
    const int answer = runBox(box);
    // The sensor may have been removed while the box was open.
    arcSensor *s = sensors.value(serial, nullptr);
    if (!s)
        return;
    if (answer == QMessageBox::Yes) {
        // connectStatus is not needed again: reconnectionFailed left the status connections and
        // the reconnecting flag as they were.
        s->connectToSensor();
        return;
    }
    disconnectStatus(s);
    reconnecting = false;
}

// ---------------------------------------------------------------- Connect All

void SensorDialog::autoConnectSensors(const QVector<dataObjectWidget *> &widgets)
{
    // An empty list starts no new round but moves the present one on to its next tile.
    if (widgets.isEmpty()) {
        autoConnectNext();
        return;
    }
    autoConnectWidgets.clear();
    // Guarded pointers turn null when a tile is destroyed, which can happen while the round waits
    // for a sensor's answer.
    for (dataObjectWidget *w : widgets)
        autoConnectWidgets.append(QPointer<dataObjectWidget>(w));
    // The round runs from the last tile to the first: with three tiles the indexes are 2, 1 and 0.
    autoConnectIndex = autoConnectWidgets.size() - 1;
    dataObjectWidget *tile = autoConnectWidgets.at(autoConnectIndex);
    if (!tile) {
        autoConnectNext();
        return;
    }

    QString stored;
    {
        QSettings settings;
        settings.beginGroup(settingsGroup);
        // The addresses are kept per session in a group inside the connection settings; without a
        // current session they are read from the connection settings group itself.
        const QString session = settings.value(currentSessionKey).toString();
        if (!session.isEmpty())
            settings.beginGroup(session);
        stored = settings.value(sensorKeyPrefix + tile->getSensorId()).toString();
    }
    // A stored address takes precedence over the one the tile shows; a missing entry leaves the
    // tile unchanged.
    if (!stored.isEmpty() && stored != tile->getIP()) {
        qDebug().noquote() << QStringLiteral("Old IP detected, updating: ") + tile->getIP() + QStringLiteral(" to ")
                + stored;
        tile->setIP(stored);
    }
    reconnectSensor(tile->getSensorId());
}

void SensorDialog::autoConnectNext()
{
    // Index 0 was the last tile to be started, so the round is complete and the colours can be
    // compared.
    if (autoConnectIndex <= 0) {
        assignUniqueColors();
        return;
    }
    qDebug().noquote() << QStringLiteral("Auto Connect: Sensor ") + QString::number(autoConnectIndex);
    --autoConnectIndex;
    dataObjectWidget *tile = autoConnectWidgets.value(autoConnectIndex);
    // The index has already gone down by one, so this recursion ends at 0 even if the remaining
    // tiles are all gone.
    if (!tile) {
        // A tile destroyed since: on to the next one.
        autoConnectNext();
        return;
    }
    reconnectSensor(tile->getSensorId());
}

void SensorDialog::assignUniqueColors()
{
    QVector<QColor> seen;
    for (const QPointer<dataObjectWidget> &tile : qAsConst(autoConnectWidgets)) {
        // Tiles that are gone or not connected are passed over, and their colours do not count as
        // taken.
        if (!tile || !tile->isSensorConnected())
            continue;
        const QColor color = tile->getColor();
        if (!seen.contains(color)) {
            seen.append(color);
            continue;
        }
        for (int i = 0; i < colorManager.count(); ++i) {
            const QColor candidate = colorManager.secondaryColor(i);
            if (!seen.contains(candidate)) {
                tile->setColor(candidate);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- network configuration program

void SensorDialog::openIPConfig()
{
    // Looked up in the program's own folder, so the working directory does not matter.
    const QString path = programFolder + QLatin1Char('/') + ipConfigProgramName();
    if (!QFileInfo::exists(path)) {
        qDebug().noquote() << "SensorDialog::openIPConfig: program not found:" << path;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                        QStringLiteral("The network configuration program was not found:\n%1").arg(path),
                        QMessageBox::Ok, this);
        runBox(box);
        return;
    }
    // The program runs on its own and outlives this one. Passing a separate argument list keeps a
    // path with spaces in one piece.
    if (!QProcess::startDetached(path, QStringList()))
        qDebug().noquote() << "SensorDialog::openIPConfig: could not start" << path;
}

// ---------------------------------------------------------------- discovery

void SensorDialog::scanNetwork()
{
    ui->sensorTable->setRowCount(0);
    // Keeps a second scan from starting during this one; scannerUpdate enables the button again
    // when the scan has finished.
    ui->scanNetwork->setEnabled(false);
    // The dialog may be destroyed during the call below. The guard then returns before a member or
    // the box's parent is used.
    const QPointer<SensorDialog> self(this);
    const bool started = scanner->scanNetwork();
    if (!self || started)
        return;
    // The button stays disabled: discovery is unavailable from now on.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Unable to access network"),
                    QStringLiteral("Unable to listen on network, feature of discovery unavailable"),
                    QMessageBox::Ok, this);
    runBox(box);
}

void SensorDialog::dataToRead()
{
    // The table is hidden at first and again after a sensor was accepted, so it appears only when
    // something has answered.
    ui->sensorTable->show();
}

void SensorDialog::sensorFound(QString serialNumber, quint32 address, QString addressText)
{
    const int row = ui->sensorTable->rowCount();
    ui->sensorTable->insertRow(row);
    auto *serialItem = new QTableWidgetItem(serialNumber);
    // The numeric address travels with the serial cell, where sensorScanSelection reads it back.
    // The table owns the items.
    serialItem->setData(Qt::UserRole, address);
    ui->sensorTable->setItem(row, 0, serialItem);
    ui->sensorTable->setItem(row, 1, new QTableWidgetItem(addressText));
}

void SensorDialog::scannerUpdate()
{
    ui->scanNetwork->setEnabled(true);
    if (ui->sensorTable->rowCount() > 0)
        return;
    // The box opens once the discovery's timer handling is over.
    QTimer::singleShot(0, this, [this]() {
        // Checked again, because a row may have been added between the end of the scan and this
        // call.
        if (ui->sensorTable->rowCount() > 0)
            return;
        QMessageBox box(QMessageBox::Information, QStringLiteral("Scan Network"),
                        QStringLiteral("No sensor answered.\nPlease, check that the sensor is powered on and "
                                       "connected to the same network as this PC, or connect to it by its IP "
                                       "address."),
                        QMessageBox::Ok, this);
        runBox(box);
    });
}

void SensorDialog::sensorScanSelection(int row, int column)
{
    Q_UNUSED(column);
    const QTableWidgetItem *item = ui->sensorTable->item(row, 0);
    if (!item)
        return;
    // Built from the number stored by sensorFound, not from the text in the second column, so a
    // click on either column gives the same result. This only fills the form; connecting remains a
    // separate step.
    ui->sensorAddress->setText(QHostAddress(item->data(Qt::UserRole).toUInt()).toString());
    ui->sensorPort->setText(QStringLiteral("80"));
}
