#ifndef SENSORCONFIGURATION_H
#define SENSORCONFIGURATION_H

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QTextStream>
#include <QtGlobal>

extern const QString sensorConfigFileExtension; // ".corvaneconfig"

// A sensor's acquisition settings. A plain record.
class sensorConfiguration
{
public:
    // Every field 0, except captureAllPulses 'N'. setDefaults fills the rest.
    sensorConfiguration() = default;

    // Sets every field but captureAllPulses and ignoreTimeAfterStart; returns true.
    bool setDefaults();

    // JSON object with all 25 keys, indented. The signal lock goes out as "signalLock".
    QByteArray toJson() const;
    // Sets the fields the object carries with the expected JSON type; false (and
    // nothing changed) when the text is not a JSON object. The signal lock is read
    // from "signal_lock", or from "signalLock" when that key is absent.
    bool fromJson(const QByteArray &json);

    // Text form: 19 lines "label;value".
    bool writeText(QTextStream &stream) const;
    // Reads lines up to and including one holding "End Config", or to the end;
    // false when the stream is already at its end.
    bool readText(QTextStream &stream);

    // ".corvaneconfig" is appended when the path does not contain it. saveToFile
    // replaces the file only after a complete write and leaves a file that already
    // holds the same bytes alone; loadFromFile is false for an
    // empty path, a file that does not open, or content that is not a JSON object.
    bool saveToFile(const QString &path) const;
    bool loadFromFile(const QString &path);

    bool operator==(const sensorConfiguration &other) const;
    bool operator!=(const sensorConfiguration &other) const { return !(*this == other); }

    double signalBaseThreshold = 0;          // V
    qint32 refreshRate = 0;                  // ms
    quint32 eventPoints = 0;
    double voltageFactor = 0;
    double currentFactor = 0;
    qint32 frequencyLimit[2] = {0, 0};       // Hz: low, high
    quint8 signalLock = 0;                   // character code
    quint32 noiseFilterLength = 0;
    // Event classes 1 to 3 (index 0 to 2).
    quint32 eventMaxLength[3] = {0, 0, 0};
    quint32 eventMinAmplitude[3] = {0, 0, 0};
    quint8 captureSwitchOnEvents = 0;        // character code
    quint32 minSwitchOffLength = 0;
    quint32 glitchPeriodTime = 0;
    quint32 pulseEventResolution = 0;
    quint32 pulsePeriodMin = 0;
    quint32 pulsePeriodMax = 0;
    quint32 pulseOnMin = 0;
    quint32 pulseOnMax = 0;
    quint8 captureAllPulses = 'N';           // character code
    quint32 skipStartTime = 0;
    quint32 ignoreTimeAfterStart = 0;
};

Q_DECLARE_METATYPE(sensorConfiguration)

#endif
