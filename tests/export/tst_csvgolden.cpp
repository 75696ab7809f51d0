// The bytes of the three CSV export files, pinned by files in golden/ for
// several time zones, locales and delimiters. Each case runs the export
// through the session view in a child process (this program, started with
// "--golden-child") whose TZ and LC_ALL are set for it.
//
// CORVANE_GOLDEN_UPDATE=1 writes the files of every case into golden/.

#include <QtTest>

#include "FilenameDialog.h"
#include "SessionForm.h"
#include "arcDataSession.h"
#include "exportDialog.h"
#include "exporttestutil.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <cmath>
#include <limits>
#include <memory>

using namespace exporttest;

namespace {

// These names are used for the export's own files, for the child's copies and for the files in
// golden/, so they must match the suffixes that the export writes.
const QStringList fileKinds{"samples", "events", "RFON"};

// Moments where some of the zones change their offset (UTC, microseconds).
const quint64 lordHoweSpring = 1696087800000000ULL; // 2023-09-30 15:30 UTC, +10:30 -> +11
// Berlin's clock goes back from 03:00 to 02:00 here, so the written times jump from 02:59:59 to
// 02:00:00 while the samples' own times keep rising.
const quint64 berlinAutumn = 1698541200000000ULL;   // 2023-10-29 01:00 UTC, CEST -> CET
const quint64 newYorkAutumn = 1699164000000000ULL;  // 2023-11-05 06:00 UTC, EDT -> EST

// Values the writer must format as the text stream does.
double special(int k)
{
    // 1.015625 is exact in binary and lies midway between 1.01562 and 1.01563; 9.9999995 rounds up
    // to 10 at six digits.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             -0.0,
                             1.015625, // a tie at six digits
                             -2.5e-7,
                             123456.5,
                             9.9999995,
                             -7.25,
                             1e-300};
    // The remainder of a negative number is negative in C++, so ten is added before the second
    // one: k = -3 gives -3, then 7, and picks 9.9999995.
    return values[((k % 10) + 10) % 10];
}

// Thirty samples around a moment, 100 ms apart and 5 us past the millisecond.
QVector<DataTransaction> samplesAround(quint64 moment, int seed)
{
    QVector<DataTransaction> out;
    for (int k = -15; k < 15; ++k) {
        // For negative k the cast wraps around, and the unsigned addition wraps back: k = -15
        // gives the moment minus 1499995 us.
        const quint64 t = moment + quint64(qint64(k) * 100000 + 5);
        double voltage = 2.5 + 0.37 * double(k + seed);
        double re = 0.1 * double(k);
        // k + 17 runs from 2 to 31, so the divisor is never zero.
        double im = -1.0 / double(k + 17);
        // The seed shifts which special values are taken. Over the seeds 0, 1 and 2 the voltages
        // and the real parts together reach all ten.
        if (k % 4 == 0)
            voltage = special(k / 4 + seed);
        if (k % 5 == 0)
            re = special(k / 5 + seed + 3);
        out << sample(t, voltage, re, im);
    }
    return out;
}

void buildSession(const QString &folder)
{
    auto session = std::make_unique<arcDataSession>();
    session->saveSession(folder, folder + "/index.corvane_session", QString());
    // The chamber name holds a semicolon, a comma and quotes, so it needs quoting in every case.
    corvaneData *store = session->addSensor("KX507-0042", "CH;\"2\",B", "127.0.0.1", "80");
    QVector<DataTransaction> data{sample(lordHoweSpring - 3700 * second, 0.0)};
    data += runAt(lordHoweSpring - 3600 * second); // before the window: counted, not written
    data += samplesAround(lordHoweSpring, 0);
    data += runAt(lordHoweSpring + 10 * second);
    data += samplesAround(berlinAutumn, 1);
    data += runAt(berlinAutumn + 20 * second);
    data += samplesAround(newYorkAutumn, 2);
    store->addData(data);
    // Events of three types, of different lengths, one at a run's end.
    addEvent(store, lordHoweSpring - 500 * 1000 + 7, "E11", 3, -4.5f);
    addEvent(store, lordHoweSpring + 11 * second, "E22", 5, 1.015625f);
    addEvent(store, berlinAutumn + 25 * second, "E11", 2, 60.0f); // the run's end
    // Lies earlier than the event added just before it, so the events do not reach the store in
    // time order.
    addEvent(store, berlinAutumn + 3 * second + 123, "SNAP", 4, -0.125f);
    addEvent(store, newYorkAutumn - 100 * 1000 + 999, "E11", 6, 1e-6f);
    session->save();

    QSettings settings;
    settings.setValue("Corvane/currentSessionPath", folder + "/index.corvane_session");
}

// The child: builds the session, exports it with the delimiter, copies the files to out.
int runChild(const QString &out, const QString &delimiter)
{
    QCoreApplication::setOrganizationName("CorvaneTest");
    QCoreApplication::setApplicationName("tst_csvgolden");
    // Has to come before buildSession, which stores the session's path in these same settings.
    clearSettings();
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Session One";
    QDir().mkpath(folder);
    buildSession(folder);
    // Reads the session back from disk, so the export works on saved data and not on the objects
    // that built it.
    auto session = std::make_unique<arcDataSession>();
    if (!session->loadSession(folder, folder + "/index.corvane_session"))
        return 2;
    std::unique_ptr<arcDataSession> placeholder;
    SessionForm form;
    // Takes over the session that the form held, since the next line replaces it. The form is
    // declared last and so is destroyed first, before either session.
    placeholder.reset(form.getDataSession());
    form.setDataSession(session.get());
    setWindow(lordHoweSpring - 2 * second, newYorkAutumn + 2 * second);
    armDialogWatchdog();

    // The answers are set up before the clicks, because a modal dialog runs its own event loop and
    // a click returns only when the dialog closes. The inner answer is likewise registered before
    // Ok opens the file name dialog.
    onNextModal<exportDialog>([delimiter](exportDialog *d) {
        d->delimiterEdit()->setText(delimiter);
        onNextModal<FilenameDialog>([](FilenameDialog *names) {
            names->findChild<QLineEdit *>("inputBox")->setText("golden");
            names->accept();
        });
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    form.findChild<QPushButton *>("CSV_export")->click();
    cancelPendingModals();

    for (const QString &kind : fileKinds) {
        if (!QFile::copy(folder + "/Exports/golden_" + kind + ".csv", out + "/" + kind + ".csv"))
            return 3;
    }
    return 0;
}

// The file with the export date (today) made a fixed text.
QByteArray withoutToday(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray &line : lines) {
        // Keeps the label and the one character after it, so the delimiter is still compared:
        // "Export Date;" stays and only the date is replaced.
        if (line.startsWith("Export Date"))
            line = line.left(int(qstrlen("Export Date")) + 1) + "<today>";
    }
    return lines.join('\n');
}

QString firstDifference(const QByteArray &got, const QByteArray &expected)
{
    const QList<QByteArray> a = got.split('\n');
    const QList<QByteArray> b = expected.split('\n');
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        // value() gives an empty array past the end, so files of different length can be compared
        // line by line.
        if (a.value(i) != b.value(i))
            return QStringLiteral("line %1: got \"%2\", expected \"%3\"")
                .arg(i + 1)
                .arg(QString::fromUtf8(a.value(i)), QString::fromUtf8(b.value(i)));
    }
    return QString();
}

} // namespace

class tst_csvgolden : public QObject
{
    Q_OBJECT
private slots:
    void files_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("delimiter");
        // The row's name is also its folder in golden/, so renaming a row means renaming that
        // folder.
        QTest::newRow("berlin-c") << "Europe/Berlin" << "C.UTF-8" << ",";
        QTest::newRow("newyork-enus") << "America/New_York" << "en_US.UTF-8" << ";";
        QTest::newRow("lordhowe-de") << "Australia/Lord_Howe" << "de_DE.UTF-8" << ".";
        QTest::newRow("kolkata-ar") << "Asia/Kolkata" << "ar_EG.UTF-8" << "\t";
    }

    void files()
    {
        QFETCH(QString, zone);
        QFETCH(QString, locale);
        QFETCH(QString, delimiter);
        QTemporaryDir out;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Zone and locale are set for a fresh process, so each case starts with its own. The
        // settings folder lies in the temporary directory, which keeps the child away from the
        // user's settings.
        env.insert("TZ", zone);
        env.insert("LC_ALL", locale);
        env.insert("XDG_CONFIG_HOME", out.path() + "/config");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--golden-child", out.path(), delimiter});
        // Longer than the 20 s of the child's dialog watchdog, so a stuck dialog is closed first
        // and the child can still end with an exit code: 2 for a failed load, 3 for a failed copy.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);

        const QString golden = QStringLiteral(GOLDEN_DIR "/") + QTest::currentDataTag();
        const bool update = qEnvironmentVariableIsSet("CORVANE_GOLDEN_UPDATE");
        for (const QString &kind : fileKinds) {
            QFile got(out.path() + "/" + kind + ".csv");
            QVERIFY(got.open(QIODevice::ReadOnly));
            const QByteArray bytes = withoutToday(got.readAll());
            QFile expected(golden + "/" + kind + ".csv");
            // In update mode the files are written and not compared. They are stored with the date
            // already replaced, so the expected bytes need no such step when read.
            if (update) {
                QDir().mkpath(golden);
                QVERIFY(expected.open(QIODevice::WriteOnly));
                expected.write(bytes);
                continue;
            }
            QVERIFY2(expected.open(QIODevice::ReadOnly), qPrintable(expected.fileName()));
            const QByteArray want = expected.readAll();
            QVERIFY2(bytes == want, qPrintable(kind + ": " + firstDifference(bytes, want)));
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The child's arguments are handled before QTest sees the command line. Both modes need the
    // QApplication made above, since the child opens the session view.
    if (argc >= 4 && qstrcmp(argv[1], "--golden-child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3]));
    tst_csvgolden test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_csvgolden.moc"
