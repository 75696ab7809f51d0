#ifndef SENSOR_H
#define SENSOR_H

#include "sensorfrequency.h"

#include <QString>
#include <QtGlobal>

class zelmor2_base;

// The tool's copy of the configuration parts of a sensor's 16 KiB memory, read once
// when the sensor is opened. Setters change only the record; writeConfiguration sends
// the four network words back, clearBootMenu erases the boot menu.
class Sensor
{
public:
    // Memory map, as far as the tool uses it.
    static constexpr unsigned identityAddress = 0x00;
    static constexpr unsigned identitySize = 32;
    static constexpr unsigned settingsAddress = 0x20;
    static constexpr unsigned settingsSize = 14;
    static constexpr unsigned networkAddress = 0x30;
    static constexpr unsigned networkSize = 20;
    static constexpr unsigned networkWordsSize = 16;
    static constexpr unsigned frequencyAddress = 0x2000;
    static constexpr unsigned bootMenuAddress = 0x3000;
    static constexpr unsigned bootMenuSize = 64;

    // Reads the record from the opened sensor and takes ownership of the device.
    // On a failed read ok is false and the device is closed.
    explicit Sensor(zelmor2_base *device);
    ~Sensor();

    Sensor(const Sensor &) = delete;
    Sensor &operator=(const Sensor &) = delete;

    zelmor2_base *getDevice() const { return device; }

    QString getProduct() const;
    QString getDate() const;
    QString getRevision() const;
    QString getSerial() const;
    QString getVariant() const;
    void setProduct(const QString &text);
    void setDate(const QString &text);
    void setRevision(const QString &text);
    void setSerial(const QString &text);
    void setVariant(const QString &text);

    double getAdcGainA() const;
    double getAdcGainB() const;
    void setAdcGains(double a, double b);

    bool isLvds() const;
    void setLvds(bool on);
    bool isOutputDisabled() const;
    void setOutputDisabled(bool on);

    quint8 getSensorType() const;
    void setSensorType(quint8 type);

    quint8 getPgaGainA() const;
    quint8 getPgaGainB() const;
    void setPgaGains(quint8 a, quint8 b);

    qint16 getTempCoeffX() const;
    qint16 getTempCoeffY() const;
    void setTempCoeffs(qint16 x, qint16 y);

    quint8 getDefaultFrequency() const;
    quint8 getDefaultHarmonics() const;
    void setStartupDefaults(quint8 index, quint8 harmonics);

    bool isHttpWatchdog() const;

    bool isDebugInfo() const;
    void setDebugInfo(bool on);
    bool isPulseOnBoot() const;
    void setPulseOnBoot(bool on);
    bool isPulseMode() const;
    void setPulseMode(bool on);
    bool isIntermodulation() const;
    void setIntermodulation(bool on);
    bool isIndividualGains() const;
    void setIndividualGains(bool on);

    quint32 getIp() const;
    quint32 getNetMask() const;
    quint32 getGateway() const;
    quint32 getDns() const;
    // Stores the watchdog byte; with dhcp all four network words become 0.
    void setNetwork(bool dhcp, bool httpWatchdog, quint32 ip, quint32 netMask, quint32 gateway, quint32 dns);

    void setFrequencies(quint32 low, quint32 base, quint32 high);

    // Writes the address, net mask, gateway and DNS words (sensor 0x30 to 0x3F).
    bool writeConfiguration();
    // Erases the boot menu: 64 bytes of 0xFF at 0x3000.
    bool clearBootMenu();
    // One identification round trip; a failure closes the device.
    bool ping();

    bool ok;
    sensorfrequency frequencies;

private:
    QString text(unsigned offset, unsigned size) const;
    void setText(unsigned offset, unsigned size, const QString &text);
    quint8 settingsByte(unsigned address) const;
    void setSettingsByte(unsigned address, quint8 value);
    bool settingsBit(unsigned address, int bit) const;
    void setSettingsBit(unsigned address, int bit, bool on);
    quint32 networkWord(unsigned address) const;
    void setNetworkWord(unsigned address, quint32 value);

    zelmor2_base *device;
    quint8 identityBytes[identitySize];
    quint8 settingsBytes[settingsSize];
    quint8 networkBytes[networkSize];
};

#endif // SENSOR_H
