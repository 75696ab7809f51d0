#ifndef SENSORDIALOG_H
#define SENSORDIALOG_H

#include "ColorManager.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QCloseEvent;
class QMessageBox;
class arcSensor;
class dataObjectWidget;
class sensorDiscovery;
namespace Ui {
class SensorDialog;
}

// The "Sensor Information" dialog, and the registry of the open session's
// sensors: one arcSensor per serial number, created and owned here.
//
// It connects a new sensor typed in or picked from the discovery list,
// reconnects registered sensors on request of their tiles, connects all tiles
// one after the other ("Connect All") and removes sensors. Sensors it deletes
// are closed first and freed with deleteLater(), since a request may come from
// inside one of the sensor's own signals. Message boxes that follow a sensor's
// status message are opened once control is back in the event loop, never
// inside the sensor's reply handling.
class SensorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SensorDialog(QWidget *parent = nullptr);
    ~SensorDialog() override;

    QString getChamberId() const { return chamberIdText; }
    QString getCurrentSerial() const { return currentSerial; }
    // The sensor registered under the current serial; null when there is none.
    arcSensor *currentSensor() const;
    // A sensor of a loaded session, registered unconnected.
    void registerSensor(const QString &serial, const QString &host, const QString &port);
    void clearSensors();
    // "Connect All": the tiles' sensors one after the other, last tile first.
    void autoConnectSensors(const QVector<dataObjectWidget *> &widgets);
    void closePendingSensor();

    // Inspection.
    bool isSensorPresent(const QString &serial, const QString &address) const;
    QStringList registeredSerials() const { return sensors.keys(); }
    arcSensor *sensorOf(const QString &serial) const { return sensors.value(serial, nullptr); }
    arcSensor *getPendingSensor() const { return pendingSensor; }
    bool isReconnecting() const { return reconnecting; }

    // Seams. A message box is built complete (parent, icon, title, text,
    // buttons) and handed to the runner, which returns the button pressed; by
    // default the box is run with exec(). The setup function is applied to
    // every sensor this dialog creates. The program folder is where
    // "ZelmorIPConfig" is looked for (the application's folder by default).
    using messageBoxRunner = std::function<int(QMessageBox &box)>;
    void setMessageBoxRunner(messageBoxRunner runner);
    void setSensorSetup(std::function<void(arcSensor *)> setup);
    void setProgramFolder(const QString &folder) { programFolder = folder; }
    sensorDiscovery *discovery() const { return scanner; }
    // "ZelmorIPConfig.exe" on Windows, "ZelmorIPConfig" elsewhere.
    static QString ipConfigProgramName();

public slots:
    void reconnectSensor(QString sensorSerial);
    bool removeSensor(QString sensorSerial);

signals:
    void sensorReconnectSuccessful(QString sensorSerial);
    void sensorRemoved(QString sensorSerial);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void statusUpdate(QString status_message);
    void sensorRefused(QString reason);
    void connectionError(QString errorText);
    void accepted();
    void discarded();
    void chamberChanged();
    void createNewSensor();
    void openIPConfig();
    // Discovery.
    void scanNetwork();
    void dataToRead();
    void sensorFound(QString serialNumber, quint32 address, QString addressText);
    void scannerUpdate();
    void sensorScanSelection(int row, int column);

private:
    void resetConnectionUi();
    void setStatus(const QString &text, const char *styleSheet);
    void loadConnectionSettings();
    void saveConnectionSettings();
    void connectStatus(arcSensor *sensor);
    void disconnectStatus(arcSensor *sensor);
    void releaseSensor(arcSensor *sensor);
    arcSensor *newSensor(const QString &host, int port);
    void statusOfNewConnection(const QString &status);
    void statusOfReconnection(const QString &status);
    // A failed try; the fifth in a row ends the attempt with a box.
    void newConnectionFailed(const QString &retrying);
    void reconnectionFailed(arcSensor *sensor);
    void autoConnectNext();
    void assignUniqueColors();
    int runBox(QMessageBox &box);
    void showReconnectTimeout(const QString &serial, const QString &address);
    void showWrongSerial(const QString &serial, const QString &reported, const QString &address);

    ColorManager colorManager;
    QVector<QPointer<dataObjectWidget>> autoConnectWidgets;
    int autoConnectIndex = 0;
    Ui::SensorDialog *ui = nullptr;
    arcSensor *pendingSensor = nullptr;
    QString chamberIdText;
    QMap<QString, arcSensor *> sensors;
    bool reconnecting = false;
    QString currentSerial;
    // Status messages of a connection attempt that did not succeed, in either mode.
    int statusCounter = 0;
    sensorDiscovery *scanner = nullptr;

    messageBoxRunner boxRunner;
    std::function<void(arcSensor *)> sensorSetup;
    QString programFolder;
};

#endif
