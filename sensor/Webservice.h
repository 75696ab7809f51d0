#ifndef WEBSERVICE_H
#define WEBSERVICE_H

#include "DataTransaction.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// What the sensor client last read from one of the sensor's services.
class Webservice
{
public:
    virtual ~Webservice() = default;
    virtual QString servicePath() const = 0;
};

// "service/frame.cgi": what waits on the sensor.
class FrameWebservice : public Webservice
{
public:
    QString servicePath() const override;
    // True when the body is a JSON object. Negative counts read as 0.
    bool parse(const QByteArray &body);

    quint64 start = 0;
    quint64 end = 0;
    int maxTransactionPoints = 100;
    int numberOfPoints = 0;
    int numberOfEvents = 0;
};

// "service/status.cgi": the sensor's state and clock.
class StatusWebservice : public Webservice
{
public:
    QString servicePath() const override;
    // True when the body is a JSON object. Derives bootTimeUs from the uptime
    // when bootTimeUs is 0; nowUs 0 means the current time.
    bool parse(const QByteArray &body, quint64 nowUs = 0);

    double pcbTemperature = 0;
    double sensorTemperature = 0;
    bool rfOn = false;
    int fifoResets = 0;
    QString configurationAccess;
    quint64 uptime = 0;       // s
    QString sensorTime;
    quint64 bootTimeUs = 0;   // system time of the sensor's start; 0: not known
};

// "service/info.cgi": the sensor's identity.
class InfoWebservice : public Webservice
{
public:
    QString servicePath() const override;
    bool parse(const QByteArray &body); // always true

    QString serialNumber;
    QString sensorType;
    int maxFrequency = 300000000;
    int minFrequency = 0;
    QString firmware;
    QString rev;
    QString buildDate;
    QString fpgaRev;
};

// "service/events.cgi": one event as last read.
class EventWebservice : public Webservice
{
public:
    QString servicePath() const override;
    // Text form when the body begins with "{\r\n\"Time_us\":" or
    // "{\r\n\"Event Count\":", binary otherwise. False when the body cannot be
    // read (a binary record shorter than its counts say, a text reply without
    // its closing brace or whose type line has no line break); the traces are
    // emptied either way, the other fields keep their values on failure.
    bool parse(const QByteArray &body, quint64 timeOffsetUs);

    quint64 time = 0;
    QVector<float> voltage;
    QVector<float> currentIr;
    QVector<float> currentIi;
    QString typeName;
    quint16 timeIncrement = 0;

private:
    bool parseBinary(const QByteArray &body, quint64 timeOffsetUs);
    bool parseText(const QByteArray &body, quint64 timeOffsetUs);
};

// The data service's line text.
namespace sensorData {

// Trims, drops the comma after the list, removes "[" and "]" and splits at ","
// keeping empty items; an array with nothing in it gives no item. closed tells
// whether the text was one list from its "[" to its "]".
QStringList splitValueList(const QString &valueText, bool *closed = nullptr);

// Reads a data reply into records (time = "Time_ms" x 1000 + bootTimeUs).
// False, with out empty, when the reply is refused: no closing brace at its
// end, a list not closed, columns of different length, a time that is not a
// number or does not fit, or no memory.
bool parseRecords(const QByteArray &body, quint64 bootTimeUs, QVector<DataTransaction> &out);

} // namespace sensorData

#endif
