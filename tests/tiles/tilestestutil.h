/*
 * Gives the tests private settings, scripted answers for message boxes, a capture of the debug log
 * and ready-made session folders. A test program calls isolateSettings before its first QSettings
 * object, and the other settings helpers then work on that store. A boxScript is handed to the
 * code under test as its box runner, so no box waits for a user. The remaining helpers pick out
 * what a fake sensor received and write or parse JSON.
 */
#ifndef TILESTESTUTIL_H
#define TILESTESTUTIL_H

// Helpers shared by the connection dialog and sensor tile tests.
#include "arcDataSession.h"
#include "arcSensor.h"
#include "fakesensor.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <QWidget>
#include <memory>

namespace tilestest {

// Settings of the test program go to a temporary folder.
inline void isolateSettings(const QString &folder, const char *application)
{
    QCoreApplication::setOrganizationName(QStringLiteral("TalvorenTest"));
    QCoreApplication::setApplicationName(QString::fromLatin1(application));
    // setPath does not reach QSettings objects that exist already, so it has to run before the
    // first one is built.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

inline void clearSettings()
{
    QSettings().clear();
}

inline QVariant setting(const QString &key)
{
    return QSettings().value(key);
}

inline void setSetting(const QString &key, const QVariant &value)
{
    QSettings().setValue(key, value);
}

// What a message box showed.
struct boxRecord
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
    QStringList buttons;
    QString windowTitle;
};

// Records every box and answers with the next queued button (or the first).
struct boxScript
{
    QList<boxRecord> boxes;
    QList<int> answers;

    // Reads the box without calling exec, so nothing blocks. The record copies the values because
    // the box belongs to the caller and may be gone when the test looks.
    int run(QMessageBox &box)
    {
        boxRecord r;
        r.title = box.windowTitle();
        r.text = box.text();
        r.icon = box.icon();
        r.parent = box.parentWidget();
        for (QAbstractButton *b : box.buttons())
            r.buttons << b->text();
        boxes << r;
        if (!answers.isEmpty())
            return answers.takeFirst();
        // A box without buttons gives 0, and so does a first button that is not a standard one.
        return box.buttons().isEmpty() ? 0 : int(box.standardButton(box.buttons().first()));
    }
};

// Collects the debug log while it lives.
class logCapture
{
public:
    logCapture() : previous(qInstallMessageHandler(&logCapture::handler)) { all().clear(); }
    ~logCapture() { qInstallMessageHandler(previous); }
    QStringList lines() const { return all(); }
    bool contains(const QString &text) const
    {
        for (const QString &l : all()) {
            if (l.contains(text))
                return true;
        }
        return false;
    }

private:
    // Static because a Qt message handler is a plain function without an object. Two captures
    // alive together would share the list, and building the second empties it.
    static QStringList &all()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { all() << message; }
    QtMessageHandler previous;
};

// A client with short waits.
inline void shortenWaits(arcSensor *s)
{
    s->setReplyTimeoutMs(300);
    s->setReconnectDelayMs(40);
    s->setPollPeriodMs(10);
}

// A new session folder with its index written.
struct sessionFolder
{
    // Declared before session, so it is destroyed after it and the folder outlives the object that
    // uses it.
    QTemporaryDir tmp;
    QString base;
    QString index;
    std::unique_ptr<arcDataSession> session;

    explicit sessionFolder(const QString &name = QStringLiteral("S1"))
    {
        base = tmp.path() + QLatin1Char('/') + name;
        index = base + QStringLiteral("/index.corvane_session");
        QDir().mkpath(base);
        session = std::make_unique<arcDataSession>();
        session->saveSession(base, index, QString());
    }
};

// The requests of one method and path the fake has received.
inline QList<FakeSensor::Request> requestsTo(const FakeSensor &fake, const QByteArray &method, const QString &path)
{
    QList<FakeSensor::Request> out;
    for (const FakeSensor::Request &r : fake.requests()) {
        if (r.method == method && r.path == path)
            out << r;
    }
    return out;
}

inline bool writeJson(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QJsonObject jsonOf(const QByteArray &body)
{
    // Bytes that are not a JSON object give an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

} // namespace tilestest

#endif
