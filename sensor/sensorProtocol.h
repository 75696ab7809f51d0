#ifndef SENSORPROTOCOL_H
#define SENSORPROTOCOL_H

#include <QByteArray>
#include <QString>

// The kind of a sensor request and of its reply.
enum eMessage {
    MsgNone = 0,            // unrecognised reply URL
    MsgInfo = 1,            // "service/info.cgi"
    MsgFrame = 2,           // "service/frame.cgi"
    MsgStatus = 3,          // "service/status.cgi"
    MsgData = 4,            // the client's current data path
    MsgEvents = 5,          // "service/events.cgi"
    MsgConfig = 6,          // "service/config.cgi"
    MsgRecipe = 7,          // "service/recipe.cgi"
    MsgEventTrigger = 8,    // "service/eventtrigger.cgi"
    MsgTimeoutError = 9,    // URL text "TimeoutError"
    MsgConnectionError = 10 // URL text "ConnectionError"
};

// Service paths of the sensor's HTTP interface.
extern const QString infoServicePath;          // "service/info.cgi"
extern const QString frameServicePath;         // "service/frame.cgi"
extern const QString statusServicePath;        // "service/status.cgi"
extern const QString pulseDataServicePath;     // "service/pulsedata.cgi"
extern const QString dataBisServicePath;       // "service/databis.cgi"
extern const QString eventsServicePath;        // "service/events.cgi"
extern const QString configServicePath;        // "service/config.cgi"
extern const QString eventTriggerServicePath;  // "service/eventtrigger.cgi"
// The recipe service path is recipeServicePath of Recipe.h.
extern const QString timeoutErrorUrlText;      // "TimeoutError"
extern const QString connectionErrorUrlText;   // "ConnectionError"

// The body by which a sensor answers for a service it lacks.
extern const QByteArray notFoundPage;

#endif
