/*
 * Sets up and observes what the window tests need: settings in a temporary folder, session folders
 * written by the model, answers to modal windows, and captured log lines. A test creates a
 * settingsScope before the window, and arms an answer before the action that opens a modal window,
 * because that action returns only when the window closes. The answer is a timer that fires inside
 * the modal window's event loop and fills a shared result the test reads afterwards. The pending
 * timers and the captured lines are kept once per program, not per test.
 */
#ifndef SHELLTESTUTIL_H
#define SHELLTESTUTIL_H

#include "DataTransaction.h"
#include "arcDataSession.h"
#include "corvaneData.h"
#include "filedialogtestutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

namespace shelltest {

// 2023-11-14, 10 Hz.
constexpr quint64 t0 = 1700000000000000ULL;
constexpr quint64 period = 100000;

// Sample numbers count from t0, so samples(0, 50) and samples(50, 40) join without a gap. The
// voltage repeats every 50 samples and is shifted by the sensor: sample 35 of sensor 1 has 100 +
// 35 + 1 = 136.
inline QVector<DataTransaction> samples(qint64 from, qint64 count, int sensor = 0)
{
    QVector<DataTransaction> out;
    for (qint64 i = from; i < from + count; ++i) {
        DataTransaction s(t0 + quint64(i) * period);
        s.frequency = 13560000.0;
        s.voltage = 100.0 + double(i % 50) + sensor;
        s.currentReal = 1.5;
        s.currentImaginary = -0.5;
        out.append(s);
    }
    return out;
}

// A file that cannot be opened reads like an empty one.
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// The line break at the end does not count as a further line: "a\nb\n" gives two entries, an empty
// file none.
inline QStringList readLines(const QString &path)
{
    QString text = QString::fromUtf8(readAll(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Every settings object of the test goes to a folder of its own.
class settingsScope
{
public:
    // The names and paths apply to QSettings objects created later, so the scope has to exist
    // before a window or helper creates one.
    settingsScope()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Talvoren"));
        QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }
    QString path() const { return dir.path(); }
    static QVariant value(const QString &key, const QVariant &fallback = QVariant())
    {
        QSettings s;
        return s.value(key, fallback);
    }
    // The QSettings object ends with the call, which writes the value out for the next reader.
    static void setValue(const QString &key, const QVariant &v)
    {
        QSettings s;
        s.setValue(key, v);
    }
    static QStringList lastSessions()
    {
        QSettings s;
        s.beginGroup(QStringLiteral("Corvane"));
        QStringList out;
        const int n = s.beginReadArray(QStringLiteral("lastSessions"));
        for (int i = 0; i < n; ++i) {
            s.setArrayIndex(i);
            out.append(s.value(QStringLiteral("session")).toString());
        }
        s.endArray();
        return out;
    }
    static void setLastSessions(const QStringList &paths)
    {
        QSettings s;
        s.beginGroup(QStringLiteral("Corvane"));
        s.beginWriteArray(QStringLiteral("lastSessions"), paths.size());
        for (int i = 0; i < paths.size(); ++i) {
            s.setArrayIndex(i);
            s.setValue(QStringLiteral("session"), paths.at(i));
        }
        s.endArray();
    }

private:
    QTemporaryDir dir;
};

// A session folder written by the model's own code: one store per serial with
// `count` samples each. Returns the index file's path.
inline QString makeSession(const QString &folder, const QStringList &serials, int count = 50,
                           const QString &address = QStringLiteral("127.0.0.1"))
{
    QDir().mkpath(folder);
    const QString index = folder + QStringLiteral("/index.corvane_session");
    arcDataSession session;
    if (!session.saveSession(folder, index, QString()))
        return QString();
    for (int i = 0; i < serials.size(); ++i) {
        corvaneData *store = session.addSensor(serials.at(i), QStringLiteral("Chamber%1").arg(i),
                                               address, QStringLiteral("80"));
        if (!store)
            return QString();
        // The position in the list shifts the voltages, so the sensors' curves can be told apart.
        store->addData(samples(0, count, i));
    }
    // An empty path means that a step failed, and callers check for that.
    return session.save() ? index : QString();
}

// Answers the next modal window of type T once it shows: runs `act` on it.
// Gives up after timeoutMs; `seen` tells whether it came.
inline QList<QPointer<QTimer>> &pendingAnswers()
{
    // The guarded pointers turn null when a timer deletes itself after its answer, so the list may
    // hold entries that are already done.
    static QList<QPointer<QTimer>> timers;
    return timers;
}

// Drops the answers that found nothing to answer, so that they cannot catch
// a later test's windows.
inline void cancelPendingAnswers()
{
    for (const QPointer<QTimer> &t : pendingAnswers()) {
        if (t) {
            t->stop();
            t->deleteLater();
        }
    }
    pendingAnswers().clear();
}

// Returns at once and looks for an active modal window of type T every 20 ms. Windows of other
// types are left alone, so a file dialog and a message box can be awaited together.
template <typename T>
std::shared_ptr<bool> onNextModal(std::function<void(T *)> act, int timeoutMs = 10000)
{
    auto seen = std::make_shared<bool>(false);
    auto *timer = new QTimer;
    pendingAnswers().append(timer);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen, clock, timeoutMs]() {
        QWidget *w = QApplication::activeModalWidget();
        if (T *t = qobject_cast<T *>(w)) {
            if (!t->isVisible())
                return;
            // Stopped before act runs, since act may enter an event loop in which another tick
            // would answer a second time.
            timer->stop();
            timer->deleteLater();
            *seen = true;
            act(t);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return seen;
}

// Chooses `path` in the next file dialog; an empty path cancels it.
inline std::shared_ptr<bool> answerFileDialog(const QString &path,
                                              std::shared_ptr<QString> caption = nullptr)
{
    return onNextModal<QFileDialog>([path, caption](QFileDialog *d) {
        if (caption)
            *caption = d->windowTitle();
        if (path.isEmpty()) {
            d->reject();
            return;
        }
        fillFileName(d, path);
        // accept() is protected in QFileDialog, so it is called by name through the meta object.
        QMetaObject::invokeMethod(d, "accept");
    });
}

struct boxSeen
{
    QString title;
    QString text;
    QStringList buttons;
    bool shown = false;
};

// Records the next message box and presses its first button.
inline std::shared_ptr<boxSeen> answerMessageBox()
{
    // The fields are copied before the click, because the box closes with it. Until a box came,
    // shown stays false.
    auto seen = std::make_shared<boxSeen>();
    onNextModal<QMessageBox>([seen](QMessageBox *box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        const QList<QAbstractButton *> buttons = box->buttons();
        for (QAbstractButton *b : buttons)
            seen->buttons.append(b->text());
        if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->reject();
    });
    return seen;
}

// Collects the debug and warning lines written while it lives.
class logCapture
{
public:
    // The list is shared by all captures, so a new one drops what an earlier one collected.
    logCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler(&logCapture::handler);
    }
    ~logCapture() { qInstallMessageHandler(previous); }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    // Counts lines that contain the text, not how often it occurs within a line.
    static int count(const QString &text)
    {
        int n = 0;
        for (const QString &line : qAsConst(lines()))
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    // Keeps the line without passing it to the previous handler, so nothing is printed while a
    // capture lives.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        lines().append(msg);
    }
    QtMessageHandler previous;
};

} // namespace shelltest

#endif
