#include "sensorProtocol.h"

const QString infoServicePath = QStringLiteral("service/info.cgi");
const QString frameServicePath = QStringLiteral("service/frame.cgi");
const QString statusServicePath = QStringLiteral("service/status.cgi");
const QString pulseDataServicePath = QStringLiteral("service/pulsedata.cgi");
const QString dataBisServicePath = QStringLiteral("service/databis.cgi");
const QString eventsServicePath = QStringLiteral("service/events.cgi");
const QString configServicePath = QStringLiteral("service/config.cgi");
const QString eventTriggerServicePath = QStringLiteral("service/eventtrigger.cgi");
const QString timeoutErrorUrlText = QStringLiteral("TimeoutError");
const QString connectionErrorUrlText = QStringLiteral("ConnectionError");

const QByteArray notFoundPage =
    QByteArrayLiteral("<html><body><h1>HTTP/1.0 404 - File Not Found</h1></body></html>");
