#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QEvent;
class QLabel;
class QTimer;
class Sensor;
class ToolMessages;

namespace Ui {
class MainWindow;
}

// The tool's one window. Every 200 ms it makes sure one USB sensor is open (the
// chosen serial, or else the first free one), shows its network settings and pings
// it; the user can write the network words back and erase the boot menu.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int tickMs = 200;
    static constexpr int statusMs = 30000;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    static QString frequencyToText(quint32 hz);
    static quint32 textToFrequency(const QString &text);
    int frequencyIndex(quint32 hz) const;

    bool isConnected() const { return connected; }
    Sensor *currentSensor() const { return sensor; }
    // Closes and frees the open sensor as a failed ping would.
    void closeSensor();
    // Replaces the modal boxes (not owned); null restores the message boxes.
    void setMessages(ToolMessages *messages);

signals:
    void newSensor(Sensor *sensor);

private slots:
    void timer_func();
    void sensorConnected(Sensor *record);
    void sendSensorData();
    void sensorDisconnected();
    void dhcpCheck(bool checked);
    void setDunel(bool checked);
    void chooseZelmor();
    void updateFrequencyTab(int index);
    void resetBootMenu();

protected:
    void changeEvent(QEvent *event) override;

private:
    void fillFrequencyCombo();
    void dropSensor();
    bool checkAddresses();
    void copyFormToRecord();
    void reportWrite(bool written);
    ToolMessages *boxes() const;
    void showUsbState(const QString &text, const QString &tip = QString());

    Ui::MainWindow *ui;
    QTimer *timer;
    bool connected;
    Sensor *sensor;
    QString chosenSerial;
    bool reselect;
    QStringList frequencyTexts;
    ToolMessages *messages;
    // Counts every sensor that was shown; a command that waited in a box writes only
    // when the sensor it started with is still the one shown.
    quint64 sensorGeneration;
    // In the status bar while no sensor is open: why (a temporary message covers it).
    QLabel *usbState = nullptr;
};

#endif // MAINWINDOW_H
