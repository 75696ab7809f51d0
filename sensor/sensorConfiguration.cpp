#include "sensorConfiguration.h"

#include "fileio.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cmath>

const QString sensorConfigFileExtension = QStringLiteral(".corvaneconfig");

namespace {

const QString kSignalBaseThreshold = QStringLiteral("signal_base_threshold");
const QString kRefreshRate = QStringLiteral("refresh_rate");
const QString kEventPoints = QStringLiteral("event_points");
const QString kVoltageFactor = QStringLiteral("voltage_factor");
const QString kCurrentFactor = QStringLiteral("current_factor");
const QString kFrequencyLimit = QStringLiteral("frequency_limit");
const QString kSignalLockOut = QStringLiteral("signalLock");   // as sent to the sensor
const QString kSignalLockIn = QStringLiteral("signal_lock");   // as the sensor reports it
const QString kNoiseFilterLength = QStringLiteral("noise_filter_length");
const QString kEventMaxLength[3] = {QStringLiteral("event_max_length_1"),
                                    QStringLiteral("event_max_length_2"),
                                    QStringLiteral("event_max_length_3")};
const QString kEventMinAmplitude[3] = {QStringLiteral("event_min_amplitude_1"),
                                       QStringLiteral("event_min_amplitude_2"),
                                       QStringLiteral("event_min_amplitude_3")};
const QString kCaptureSwitchOnEvents = QStringLiteral("capture_switch_on_events");
const QString kMinSwitchOffLength = QStringLiteral("min_switch_off_length");
const QString kGlitchPeriodTime = QStringLiteral("glitch_period_time");
const QString kPulseEventResolution = QStringLiteral("pulse_event_resolution");
const QString kPulsePeriodMin = QStringLiteral("pulse_period_min");
const QString kPulsePeriodMax = QStringLiteral("pulse_period_max");
const QString kPulseOnMin = QStringLiteral("pulse_on_min");
const QString kPulseOnMax = QStringLiteral("pulse_on_max");
const QString kCaptureAllPulses = QStringLiteral("capture_all_pulses");
const QString kSkipStartTime = QStringLiteral("skip_start_time");
const QString kIgnoreTimeAfterStart = QStringLiteral("ignore_time_after_start");

// Text-form labels.
const QString lSignalBaseThreshold = QStringLiteral("Signal Base Threshold");
const QString lRefreshRate = QStringLiteral("Refresh Rate");
const QString lEventPoints = QStringLiteral("Event Points");
const QString lVoltageFactor = QStringLiteral("Voltage Factor");
const QString lCurrentFactor = QStringLiteral("Current Factor");
const QString lFrequencyLimit = QStringLiteral("Frequency Limit");
const QString lSignalLock = QStringLiteral("Signal Lock");
const QString lNoiseFilterLength = QStringLiteral("Noise Filter Length");
const QString lEventMaxLength[3] = {QStringLiteral("Event1 Max Length"),
                                    QStringLiteral("Event2 Max Length"),
                                    QStringLiteral("Event3 Max Length")};
const QString lEventMinAmplitude[3] = {QStringLiteral("Event1 Min Amplitude"),
                                       QStringLiteral("Event2 Min Amplitude"),
                                       QStringLiteral("Event3 Min Amplitude")};
const QString lSwitchEvent = QStringLiteral("Switch Event");
const QString lMinSwitchOffLength = QStringLiteral("Min Switch Off Length");
const QString lPulsePeriodMin = QStringLiteral("Pulse Period Min");
const QString lPulsePeriodMax = QStringLiteral("Pulse Period Max");
const QString lIgnoreTimeAfterOn = QStringLiteral("IgnoreTimeAfterOn");

QString withExtension(const QString &path)
{
    return path.contains(sensorConfigFileExtension) ? path : path + sensorConfigFileExtension;
}

// A JSON number as a 32-bit integer: whole numbers in range; 0 for a fraction or
// a value out of range. Unsigned fields accept INT32_MIN..UINT32_MAX, so the
// writer's signed form of large unsigned values reads back.
bool wholeNumber(const QJsonValue &v, double low, double high, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (std::floor(d) != d || d < low || d > high)
        *out = 0;
    else
        *out = qint64(d);
    return true;
}

void readSigned(const QJsonObject &o, const QString &key, qint32 *field)
{
    qint64 value;
    if (wholeNumber(o.value(key), -2147483648.0, 2147483647.0, &value))
        *field = qint32(value);
}

void readUnsigned(const QJsonObject &o, const QString &key, quint32 *field)
{
    qint64 value;
    if (wholeNumber(o.value(key), -2147483648.0, 4294967295.0, &value))
        *field = quint32(value);
}

void readDouble(const QJsonObject &o, const QString &key, double *field)
{
    const QJsonValue v = o.value(key);
    if (v.isDouble())
        *field = v.toDouble();
}

bool readChar(const QJsonValue &v, quint8 *field)
{
    if (!v.isString())
        return false;
    const QByteArray utf8 = v.toString().toUtf8();
    if (!utf8.isEmpty())
        *field = quint8(utf8.at(0));
    return true;
}

// Truncated toward zero; 0 when the value has no 32-bit integer part.
qint32 truncatedInt(double d)
{
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return 0;
    return qint32(d);
}

// Numbers read from a file: the threshold is used as whole volts (an int), the
// factors multiply. A value its field cannot take is refused with a log line,
// and the field keeps its value.
bool thresholdInRange(double v)
{
    return v > -2147483649.0 && v < 2147483648.0; // false for NaN
}

void takeNumber(double *field, double value, bool inRange, const QString &label)
{
    if (inRange) {
        *field = value;
        return;
    }
    qWarning().noquote() << QStringLiteral("sensorConfiguration: %1 %2 refused, %3 kept")
                                .arg(label)
                                .arg(value)
                                .arg(*field);
}

QJsonValue charValue(quint8 c)
{
    return QString(QChar(ushort(c)));
}

QJsonValue unsignedValue(quint32 v)
{
    return qint32(v);
}

} // namespace

bool sensorConfiguration::setDefaults()
{
    signalBaseThreshold = 10.0;
    refreshRate = 100;
    eventPoints = 5000;
    voltageFactor = 0.02;
    currentFactor = 0.000159;
    frequencyLimit[0] = 13000000;
    frequencyLimit[1] = 14000000;
    signalLock = 'V';
    noiseFilterLength = 25;
    eventMaxLength[0] = 50;
    eventMinAmplitude[0] = 10;
    eventMaxLength[1] = 100;
    eventMinAmplitude[1] = 20;
    eventMaxLength[2] = 500;
    eventMinAmplitude[2] = 50;
    captureSwitchOnEvents = 'N';
    minSwitchOffLength = 1000;
    glitchPeriodTime = 9;
    pulseEventResolution = 5000;
    pulsePeriodMin = 0;
    pulsePeriodMax = 0;
    pulseOnMin = 0;
    pulseOnMax = 0;
    skipStartTime = 3000;
    return true;
}

QByteArray sensorConfiguration::toJson() const
{
    QJsonObject o;
    o.insert(kSignalBaseThreshold, signalBaseThreshold);
    o.insert(kRefreshRate, refreshRate);
    o.insert(kEventPoints, unsignedValue(eventPoints));
    o.insert(kVoltageFactor, voltageFactor);
    o.insert(kCurrentFactor, currentFactor);
    o.insert(kFrequencyLimit, QJsonArray{frequencyLimit[0], frequencyLimit[1]});
    o.insert(kSignalLockOut, charValue(signalLock));
    o.insert(kNoiseFilterLength, unsignedValue(noiseFilterLength));
    for (int i = 0; i < 3; ++i) {
        o.insert(kEventMaxLength[i], unsignedValue(eventMaxLength[i]));
        o.insert(kEventMinAmplitude[i], unsignedValue(eventMinAmplitude[i]));
    }
    o.insert(kCaptureSwitchOnEvents, charValue(captureSwitchOnEvents));
    o.insert(kMinSwitchOffLength, unsignedValue(minSwitchOffLength));
    o.insert(kGlitchPeriodTime, unsignedValue(glitchPeriodTime));
    o.insert(kPulseEventResolution, unsignedValue(pulseEventResolution));
    o.insert(kPulsePeriodMin, unsignedValue(pulsePeriodMin));
    o.insert(kPulsePeriodMax, unsignedValue(pulsePeriodMax));
    o.insert(kPulseOnMin, unsignedValue(pulseOnMin));
    o.insert(kPulseOnMax, unsignedValue(pulseOnMax));
    o.insert(kCaptureAllPulses, charValue(captureAllPulses));
    o.insert(kSkipStartTime, unsignedValue(skipStartTime));
    o.insert(kIgnoreTimeAfterStart, unsignedValue(ignoreTimeAfterStart));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool sensorConfiguration::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull() || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();

    readDouble(o, kSignalBaseThreshold, &signalBaseThreshold);
    readSigned(o, kRefreshRate, &refreshRate);
    readUnsigned(o, kEventPoints, &eventPoints);
    readDouble(o, kVoltageFactor, &voltageFactor);
    readDouble(o, kCurrentFactor, &currentFactor);
    const QJsonValue limit = o.value(kFrequencyLimit);
    if (limit.isArray() && limit.toArray().size() == 2) {
        const QJsonArray a = limit.toArray();
        for (int i = 0; i < 2; ++i) {
            qint64 value;
            if (wholeNumber(a.at(i), -2147483648.0, 2147483647.0, &value))
                frequencyLimit[i] = qint32(value);
        }
    }
    // The sensor reports "signal_lock"; our own files carry "signalLock".
    if (o.contains(kSignalLockIn))
        readChar(o.value(kSignalLockIn), &signalLock);
    else
        readChar(o.value(kSignalLockOut), &signalLock);
    readUnsigned(o, kNoiseFilterLength, &noiseFilterLength);
    for (int i = 0; i < 3; ++i) {
        readUnsigned(o, kEventMaxLength[i], &eventMaxLength[i]);
        readUnsigned(o, kEventMinAmplitude[i], &eventMinAmplitude[i]);
    }
    readChar(o.value(kCaptureSwitchOnEvents), &captureSwitchOnEvents);
    readUnsigned(o, kMinSwitchOffLength, &minSwitchOffLength);
    readUnsigned(o, kGlitchPeriodTime, &glitchPeriodTime);
    readUnsigned(o, kPulseEventResolution, &pulseEventResolution);
    readUnsigned(o, kPulsePeriodMin, &pulsePeriodMin);
    readUnsigned(o, kPulsePeriodMax, &pulsePeriodMax);
    readUnsigned(o, kPulseOnMin, &pulseOnMin);
    readUnsigned(o, kPulseOnMax, &pulseOnMax);
    readChar(o.value(kCaptureAllPulses), &captureAllPulses);
    readUnsigned(o, kSkipStartTime, &skipStartTime);
    readUnsigned(o, kIgnoreTimeAfterStart, &ignoreTimeAfterStart);
    return true;
}

bool sensorConfiguration::writeText(QTextStream &s) const
{
    auto line = [&s](const QString &label, auto value) {
        s << label << ';' << value << '\n';
        s.flush();
    };
    line(lSignalBaseThreshold, signalBaseThreshold);
    line(lRefreshRate, refreshRate);
    line(lEventPoints, eventPoints);
    line(lVoltageFactor, voltageFactor);
    line(lCurrentFactor, currentFactor);
    s << lFrequencyLimit << ';' << frequencyLimit[0] << ';' << frequencyLimit[1] << '\n';
    s.flush();
    line(lSignalLock, uint(signalLock));
    line(lNoiseFilterLength, noiseFilterLength);
    for (int i = 0; i < 3; ++i) {
        line(lEventMaxLength[i], eventMaxLength[i]);
        line(lEventMinAmplitude[i], eventMinAmplitude[i]);
    }
    line(lSwitchEvent, uint(captureSwitchOnEvents));
    line(lMinSwitchOffLength, minSwitchOffLength);
    line(lPulsePeriodMin, pulsePeriodMin);
    line(lPulsePeriodMax, pulsePeriodMax);
    line(lIgnoreTimeAfterOn, ignoreTimeAfterStart);
    return true;
}

bool sensorConfiguration::readText(QTextStream &s)
{
    if (s.atEnd())
        return false;
    while (!s.atEnd()) {
        const QString text = s.readLine();
        const QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        const QString v1 = parts.value(1);
        const QString v2 = parts.value(2);
        auto has = [&text](const QString &label) { return text.contains(label); };
        auto toUnsigned = [](const QString &t) { return t.toUInt(nullptr, 10); };

        if (has(lSignalBaseThreshold)) {
            const double v = v1.toDouble();
            takeNumber(&signalBaseThreshold, v, thresholdInRange(v), lSignalBaseThreshold);
        }
        if (has(lRefreshRate))
            refreshRate = v1.toInt(nullptr, 10);
        if (has(lEventPoints))
            eventPoints = toUnsigned(v1);
        if (has(lVoltageFactor)) {
            const double v = v1.toDouble();
            takeNumber(&voltageFactor, v, std::isfinite(v), lVoltageFactor);
        }
        if (has(lCurrentFactor)) {
            const double v = v1.toDouble();
            takeNumber(&currentFactor, v, std::isfinite(v), lCurrentFactor);
        }
        if (has(lFrequencyLimit)) {
            frequencyLimit[0] = truncatedInt(v1.toDouble());
            frequencyLimit[1] = truncatedInt(v2.toDouble());
        }
        if (has(lSignalLock))
            signalLock = quint8(toUnsigned(v1) & 0xffu);
        if (has(lNoiseFilterLength))
            noiseFilterLength = toUnsigned(v1);
        for (int i = 0; i < 3; ++i) {
            if (has(lEventMaxLength[i]))
                eventMaxLength[i] = toUnsigned(v1);
            if (has(lEventMinAmplitude[i]))
                eventMinAmplitude[i] = toUnsigned(v1);
        }
        if (has(lSwitchEvent))
            captureSwitchOnEvents = quint8(toUnsigned(v1) & 0xffu);
        if (has(lMinSwitchOffLength))
            minSwitchOffLength = toUnsigned(v1);
        if (has(lPulsePeriodMin))
            pulsePeriodMin = toUnsigned(v1);
        if (has(lPulsePeriodMax))
            pulsePeriodMax = toUnsigned(v1);
        if (has(lIgnoreTimeAfterOn))
            ignoreTimeAfterStart = toUnsigned(v1);

        if (text.contains(QLatin1String("End Config")))
            return true;
    }
    return true;
}

bool sensorConfiguration::saveToFile(const QString &path) const
{
    if (path.isEmpty())
        return false;
    return fileio::writeWholeIfChanged(withExtension(path), toJson());
}

bool sensorConfiguration::loadFromFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    QByteArray data;
    if (!fileio::readWhole(withExtension(path), data))
        return false;
    const sensorConfiguration before = *this;
    if (!fromJson(data))
        return false;
    // The sensor's own replies carry the threshold in its units; a file's is checked here.
    const double threshold = signalBaseThreshold;
    const double voltage = voltageFactor;
    const double current = currentFactor;
    signalBaseThreshold = before.signalBaseThreshold;
    voltageFactor = before.voltageFactor;
    currentFactor = before.currentFactor;
    takeNumber(&signalBaseThreshold, threshold, thresholdInRange(threshold), lSignalBaseThreshold);
    takeNumber(&voltageFactor, voltage, std::isfinite(voltage), lVoltageFactor);
    takeNumber(&currentFactor, current, std::isfinite(current), lCurrentFactor);
    return true;
}

bool sensorConfiguration::operator==(const sensorConfiguration &o) const
{
    for (int i = 0; i < 3; ++i) {
        if (eventMaxLength[i] != o.eventMaxLength[i]
            || eventMinAmplitude[i] != o.eventMinAmplitude[i])
            return false;
    }
    return signalBaseThreshold == o.signalBaseThreshold && refreshRate == o.refreshRate
        && eventPoints == o.eventPoints && voltageFactor == o.voltageFactor
        && currentFactor == o.currentFactor && frequencyLimit[0] == o.frequencyLimit[0]
        && frequencyLimit[1] == o.frequencyLimit[1] && signalLock == o.signalLock
        && noiseFilterLength == o.noiseFilterLength
        && captureSwitchOnEvents == o.captureSwitchOnEvents
        && minSwitchOffLength == o.minSwitchOffLength && glitchPeriodTime == o.glitchPeriodTime
        && pulseEventResolution == o.pulseEventResolution
        && pulsePeriodMin == o.pulsePeriodMin && pulsePeriodMax == o.pulsePeriodMax
        && pulseOnMin == o.pulseOnMin && pulseOnMax == o.pulseOnMax
        && captureAllPulses == o.captureAllPulses && skipStartTime == o.skipStartTime
        && ignoreTimeAfterStart == o.ignoreTimeAfterStart;
}
