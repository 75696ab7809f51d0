#include <QtTest>

#include "FilenameDialog.h"
#include "SessionForm.h"
#include "SummaryView.h"
#include "arcDataSession.h"
#include "arcGlobalView.h"
#include "arcPlotDisplay.h"
#include "dataObjectWidget.h"
#include "exportDialog.h"
#include "exporttestutil.h"
#include "filedialogtestutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <qwt_plot.h>

using namespace exporttest;

namespace {

const QStringList serials{"KX507-0001", "KX507-0002", "KX507-0003"};

// A session of three sensors (the second in chamber 'CH "2", B'); sensor k has 20 samples a second apart, one run at
// t0 + 25 s, k + 1 events of type E11 and one E22.
struct sessionFixture
{
    QTemporaryDir dir;
    QString folder;
    QString exports;
    arcDataSession *session = nullptr;
    std::unique_ptr<SessionForm> form;
    std::unique_ptr<arcDataSession> placeholder; // the form's first session

    explicit sessionFixture(int sensors = 3)
    {
        folder = dir.path() + "/Session One";
        exports = folder + "/Exports";
        QDir().mkpath(folder);
        session = new arcDataSession();
        session->saveSession(folder, folder + "/index.corvane_session", QString());
        for (int k = 0; k < sensors; ++k) {
            // The second chamber's name holds the delimiter and quotes.
            const QString chamber = k == 1 ? QString("CH \"2\", B") : QString("CH%1").arg(k + 1);
            corvaneData *store = session->addSensor(serials.at(k), chamber, "127.0.0.1", "80");
            QVector<DataTransaction> s;
            for (int i = 0; i < 20; ++i)
                s << sample(t0 + quint64(i) * second, 5.0 + k);
            s += runAt(t0 + 25 * second);
            store->addData(s);
            for (int j = 0; j <= k; ++j)
                addEvent(store, t0 + quint64(2 + j) * second, "E11", 4 + j);
            addEvent(store, t0 + 10 * second, "E22", 2);
        }
        session->save();
        QSettings settings;
        settings.setValue("Corvane/currentSessionPath", folder + "/index.corvane_session");
        form.reset(new SessionForm());
        placeholder.reset(form->getDataSession());
        form->setDataSession(session);
        // The plot publishes its window at construction; the export window comes after.
        setWindow(t0, t0 + 60 * second);
    }
    ~sessionFixture()
    {
        form.reset();
        placeholder.reset();
        delete session;
    }

    QPushButton *button(const char *name) { return form->findChild<QPushButton *>(name); }

    QStringList exportedFiles() const
    {
        QStringList files = QDir(exports).entryList(QDir::Files);
        files.sort();
        return files;
    }

    static QStringList lines(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n');
    }
};

QString defaultName(const QString &serial, const QString &suffix)
{
    return serial + "_Start_14-Nov-2023_23-13-20S_End_14-Nov-2023_23-14-20S" + suffix + ".csv";
}

// After the dialog has been set up by prepare, OK; then the file-name dialog gets the
// pattern and is accepted (or cancelled when pattern is null).
void answerExport(std::function<void(exportDialog *)> prepare, const QString &pattern)
{
    onNextModal<exportDialog>([prepare, pattern](exportDialog *d) {
        if (prepare)
            prepare(d);
        onNextModal<FilenameDialog>([pattern](FilenameDialog *names) {
            if (pattern.isNull()) {
                names->reject();
                return;
            }
            names->findChild<QLineEdit *>("inputBox")->setText(pattern);
            names->accept();
        });
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
}

void checkOnly(exportDialog *d, const QList<int> &rows)
{
    QListWidget *list = d->sensorList();
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(rows.contains(i) ? Qt::Checked : Qt::Unchecked);
}

} // namespace

class tst_sessionexport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("CorvaneTest");
        QCoreApplication::setApplicationName("tst_sessionexport");
    }
    void init()
    {
        clearSettings();
        armDialogWatchdog();
    }
    void cleanup() { cancelPendingModals(); }

    // Three tiles with only the second checked: one set of files, named from the
    // second sensor; the window of the accepted dialog; each file's contents.
    void secondSensorOnly()
    {
        sessionFixture f;
        QPointer<exportDialog> shown;
        answerExport([&](exportDialog *d) {
            shown = d;
            QCOMPARE(d->sensorComboBox()->count(), 3);
            QCOMPARE(d->selectedSensors(), serials);
            checkOnly(d, {1});
        }, FilenameDialog::defaultPattern);
        const QString s = serials.at(1);
        QTest::ignoreMessage(QtDebugMsg, ("Sucessfully Opened Device: " + f.exports + "/"
                                          + defaultName(s, "_samples")).toUtf8().constData());
        f.button("CSV_export")->click();

        QCOMPARE(f.exportedFiles(), (QStringList{defaultName(s, "_RFON"), defaultName(s, "_events"),
                                                 defaultName(s, "_samples")}));
        const QStringList samples = sessionFixture::lines(f.exports + "/" + defaultName(s, "_samples"));
        QCOMPARE(samples.value(0), QString("Corvane RF Event Detector Data Export"));
        QCOMPARE(samples.value(1), QString("Chamber,\"CH \"\"2\"\", B\""));
        QCOMPARE(samples.value(2), QString("Sensor,") + s);
        QCOMPARE(samples.value(3), QString("Session,Session One"));
        QCOMPARE(samples.value(9), QString("Number of RF-ONs,1"));
        QCOMPARE(samples.value(10), QString("Total Context Points,23"));
        QCOMPARE(samples.value(11), QString("Total Events,3"));
        QCOMPARE(samples.value(13), QString("Date Time,Voltage (V),Current (A)"));
        QCOMPARE(samples.value(14), QString("14-Nov-2023_23:13:20.000000,6,2.5,"));
        QCOMPARE(samples.size(), 14 + 23 + 1);

        const QStringList events = sessionFixture::lines(f.exports + "/" + defaultName(s, "_events"));
        QCOMPARE(events.value(17), QString("Event Types,E11,E12,E13,E21,E22,E23,E31,E32,E33,E_ON,E_PE,NOTANEVENT,SNAP,"));
        QCOMPARE(events.value(18), QString("Event Counts,2,0,0,0,1,0,0,0,0,0,0,0,0,"));
        // Two blocks of four rows (the first E11 has four samples).
        QCOMPARE(events.size(), 21 + 8 + 1);

        const QStringList runs = sessionFixture::lines(f.exports + "/" + defaultName(s, "_RFON"));
        QCOMPARE(runs.value(13), QString("RF-ON Details"));
        QVERIFY(runs.value(14).endsWith("NOTANEVENT,SNAP,Total"));
        QVERIFY(runs.value(15).startsWith("14-Nov-2023_23:13:45.000000,"));
        QVERIFY(runs.value(15).endsWith(",0,0,0,0,0,0,0,0,0,0,0,0,0,0"));

        // The tiles forgot their dialogs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(shown.isNull());
        QVERIFY(!f.form->getSensorWidgets().at(0)->isSelectedForExport());
        QVERIFY(f.form->getSensorWidgets().at(1)->isSelectedForExport());
    }

    // Every sensor checked, the window chosen in another sensor's dialog: that window
    // applies to all; a pattern that names every sensor alike keeps every sensor's files.
    void allSensorsSharedWindow()
    {
        sessionFixture f;
        QDir().mkpath(f.exports);
        QFile old(f.exports + "/all_samples.csv");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'z')); // an earlier file of the same name is replaced
        old.close();
        int third = -1;
        onNextModal<exportDialog>([&](exportDialog *first) {
            // Sensor 3's dialog follows; its window ends at t0 + 10 s.
            answerExport([&](exportDialog *d) {
                third = d->sensorComboBox()->currentIndex();
                d->endTimeEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(qint64((t0 + 10 * second) / 1000)));
                d->exportEventsBox()->setChecked(false); // not the first tile's dialog: no effect
            }, "all");
            first->sensorComboBox()->setCurrentIndex(2);
        });
        f.button("CSV_export")->click();
        QCOMPARE(third, 2);

        QCOMPARE(f.exportedFiles(), (QStringList{"all_2_RFON.csv", "all_2_events.csv", "all_2_samples.csv",
                                                 "all_3_RFON.csv", "all_3_events.csv", "all_3_samples.csv",
                                                 "all_RFON.csv", "all_events.csv", "all_samples.csv"}));
        const QStringList names{"all", "all_2", "all_3"};
        for (int k = 0; k < 3; ++k) {
            const QStringList lines = sessionFixture::lines(f.exports + "/" + names.at(k) + "_samples.csv");
            QCOMPARE(lines.value(2), "Sensor," + serials.at(k));
            QCOMPARE(lines.value(10), QString("Total Context Points,10"));
            // The E22 at t0 + 10 s lies on the window's end, outside it.
            QCOMPARE(lines.value(11), QString("Total Events,%1").arg(k + 1));
            QCOMPARE(lines.value(7), "End Date Time," + QDateTime::fromMSecsSinceEpoch(
                                         qint64((t0 + 10 * second) / 1000)).toString(Qt::TextDate));
        }
        // The run lies outside the crop window: only the heading lines.
        QCOMPARE(sessionFixture::lines(f.exports + "/all_RFON.csv").size(), 13 + 2 + 1);
        QSettings s;
        QCOMPARE(s.value("exportDialog/ExportEvents").toBool(), true);
    }

    // A start typed in one sensor's dialog: every sensor's rows and every file name cover
    // that window, the other sensor's dialog still showing the window it opened with.
    void fileNamesCarryTheWrittenWindow_data()
    {
        QTest::addColumn<int>("typedIn"); // the tile whose dialog is accepted
        QTest::newRow("first sensor's dialog") << 0;
        QTest::newRow("second sensor's dialog") << 1;
    }
    void fileNamesCarryTheWrittenWindow()
    {
        QFETCH(int, typedIn);
        sessionFixture f(2);
        const QDateTime typed = QDateTime::fromMSecsSinceEpoch(qint64((t0 + 5 * second) / 1000));
        int accepted = -1;
        const auto typeAndAccept = [&](exportDialog *d) {
            accepted = d->sensorComboBox()->currentIndex();
            d->startTimeEdit()->setDateTime(typed);
        };
        if (typedIn == 0) {
            answerExport(typeAndAccept, FilenameDialog::defaultPattern);
        } else {
            onNextModal<exportDialog>([&](exportDialog *first) {
                answerExport(typeAndAccept, FilenameDialog::defaultPattern);
                first->sensorComboBox()->setCurrentIndex(typedIn);
            });
        }
        f.button("CSV_export")->click();
        QCOMPARE(accepted, typedIn);

        QStringList expected;
        for (int k = 0; k < 2; ++k) {
            for (const char *suffix : {"_RFON", "_events", "_samples"})
                expected << serials.at(k) + "_Start_14-Nov-2023_23-13-25S_End_14-Nov-2023_23-14-20S"
                                + suffix + ".csv";
        }
        QCOMPARE(f.exportedFiles(), expected);
        for (int k = 0; k < 2; ++k) {
            const QStringList lines = sessionFixture::lines(f.exports + "/" + expected.at(3 * k + 2));
            QCOMPARE(lines.value(2), "Sensor," + serials.at(k));
            QCOMPARE(lines.value(6), "Start Date Time," + typed.toString(Qt::TextDate));
            // 15 samples from t0 + 5 s on and the run's 3.
            QCOMPARE(lines.value(10), QString("Total Context Points,18"));
            QCOMPARE(lines.value(14), QString("14-Nov-2023_23:13:25.000000,%1,2.5,").arg(5 + k));
        }
    }

    // A click on the preview exports the sensor's whole recording, its last sample included.
    void wholeRangeClick()
    {
        sessionFixture f(1);
        answerExport([](exportDialog *d) { d->updateSelection(QRectF(double(t0) / 1000, 0, 0, 10)); },
                     "<serial>");
        f.button("CSV_export")->click();
        const QString base = f.exports + "/" + serials.at(0);
        const QStringList samples = sessionFixture::lines(base + "_samples.csv");
        QCOMPARE(samples.value(10), QString("Total Context Points,23"));
        QCOMPARE(samples.value(14 + 22), QString("14-Nov-2023_23:13:50.000000,0,2.5,"));
        const QStringList runs = sessionFixture::lines(base + "_RFON.csv");
        QVERIFY(runs.value(15).startsWith("14-Nov-2023_23:13:45.000000,"));
    }

    // "Export Events" off in the first tile's dialog: no events file for any sensor.
    void firstDialogOptionsWin()
    {
        sessionFixture f(2);
        answerExport([](exportDialog *d) { d->exportEventsBox()->setChecked(false); }, "<serial>");
        f.button("CSV_export")->click();
        QCOMPARE(f.exportedFiles(), (QStringList{serials.at(0) + "_RFON.csv", serials.at(0) + "_samples.csv",
                                                 serials.at(1) + "_RFON.csv", serials.at(1) + "_samples.csv"}));
    }

    void cancelled_data()
    {
        QTest::addColumn<bool>("inFileNameDialog");
        QTest::newRow("export dialog") << false;
        QTest::newRow("file-name dialog") << true;
    }
    void cancelled()
    {
        QFETCH(bool, inFileNameDialog);
        sessionFixture f;
        QPointer<exportDialog> shown;
        if (inFileNameDialog) {
            answerExport([&](exportDialog *d) { shown = d; }, QString());
        } else {
            onNextModal<exportDialog>([&](exportDialog *d) {
                shown = d;
                d->reject();
            });
        }
        f.button("CSV_export")->click();
        QVERIFY(!QDir(f.exports).exists() || f.exportedFiles().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(shown.isNull());
    }

    // No sensor checked: a warning and the same dialog again.
    void noSensorChecked()
    {
        sessionFixture f;
        QString title;
        int shown = 0;
        onNextModal<exportDialog>([&](exportDialog *d) {
            ++shown;
            checkOnly(d, {});
            onNextModal<QMessageBox>([&, d](QMessageBox *box) {
                title = box->windowTitle();
                QCOMPARE(box->text(), QString("None of the Sensor checkboxes have been checked."));
                QCOMPARE(box->icon(), QMessageBox::Warning);
                onNextModal<exportDialog>([&, d](exportDialog *again) {
                    ++shown;
                    QCOMPARE(again, d);
                    again->reject();
                });
                box->accept();
            });
            d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        f.button("CSV_export")->click();
        QCOMPARE(title, QString("No Sensors to be Exported!"));
        QCOMPARE(shown, 2);
    }

    // The session is handed over while the events file is written (its progress
    // box lets other work run) and the new session's tile may take the old tile's
    // address: the run stops there and says so, and no file names the new sensor.
    void sessionChangedDuringExport()
    {
        QTemporaryDir otherDir;
        std::unique_ptr<arcDataSession> other(new arcDataSession());
        other->saveSession(otherDir.path(), otherDir.path() + "/index.corvane_session", QString());
        other->addSensor("KX507-0099", "CH9", "127.0.0.1", "80");
        sessionFixture f(1);
        const QPointer<dataObjectWidget> oldTile = f.form->getSensorWidgets().at(0);
        bool handedOver = false;
        bool addressTaken = false;
        // Once the progress box shows, the hand-over runs at the writer's next event round.
        struct showWatch : QObject
        {
            std::function<void()> onShow;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                auto *box = qobject_cast<QMessageBox *>(o);
                if (e->type() == QEvent::Show && box && box->windowTitle() == "Exporting Events ...")
                    QTimer::singleShot(0, onShow);
                return false;
            }
        } watch;
        const quintptr oldAddress = quintptr(oldTile.data());
        watch.onShow = [&]() {
            f.form->setDataSession(other.get());
            handedOver = true;
            addressTaken = quintptr(f.form->getSensorWidgets().value(0)) == oldAddress;
        };
        qApp->installEventFilter(&watch);
        QString warning;
        answerExport(nullptr, "<serial>");
        onNextModal<QMessageBox>([&](QMessageBox *box) {
            warning = box->text();
            box->accept();
        });
        f.button("CSV_export")->click();
        qApp->removeEventFilter(&watch);

        QVERIFY(handedOver);
        qDebug() << "new tile at the old tile's address:" << addressTaken;
        QVERIFY(oldTile.isNull());
        QCOMPARE(f.exportedFiles(), (QStringList{serials.at(0) + "_events.csv", serials.at(0) + "_samples.csv"}));
        for (const QString &file : f.exportedFiles())
            QVERIFY(!sessionFixture::lines(f.exports + "/" + file).join('\n').contains("KX507-0099"));
        QVERIFY(warning.startsWith("The export could not write:"));
        QVERIFY(warning.endsWith(serials.at(0) + "_RFON.csv"));
        f.form->setDataSession(f.session); // the other session goes before the form
    }

    void noTile()
    {
        QTemporaryDir dir;
        std::unique_ptr<arcDataSession> placeholder;
        SessionForm form;
        placeholder.reset(form.getDataSession());
        QString title, text;
        onNextModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        form.findChild<QPushButton *>("CSV_export")->click();
        QCOMPARE(title, QString("Warning"));
        QCOMPARE(text, QString("No sensor is currently being displayed"));
    }

    // Files that cannot be written are named to the user.
    void writeFailures_data()
    {
        QTest::addColumn<bool>("folderBlocked");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("no export folder") << true << "<serial>";
        // Base names of 256 and 246 bytes: in the second only the RF-on file's name
        // (9 more) fits in 255 bytes, and still nothing is written.
        QTest::newRow("name too long") << false << QString(246, 'x') + "<serial>";
        QTest::newRow("only the RF-on name fits") << false << QString(236, 'x') + "<serial>";
        QTest::newRow("too many bytes, few characters") << false << QString(120, QChar(0xFC)) + "<serial>";
    }
    void writeFailures()
    {
        QFETCH(bool, folderBlocked);
        QFETCH(QString, pattern);
        sessionFixture f(2);
        if (folderBlocked) {
            QFile blocker(f.exports);
            QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        }
        QString text;
        answerExport(nullptr, pattern);
        onNextModal<QMessageBox>([&](QMessageBox *box) {
            text = box->text();
            box->accept();
        });
        f.button("CSV_export")->click();
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.value(0), QString("The export could not write:"));
        QCOMPARE(lines.size(), 1 + 2 * 3);
        QVERIFY(lines.value(1).endsWith(serials.at(1) + "_samples.csv"));
        if (!folderBlocked)
            QVERIFY(f.exportedFiles().isEmpty());
    }

    // Names past 100 characters are written while they fit the file system: every
    // file of every sensor.
    void longNames_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("93 characters") << QString(83, 'x') + "<serial>";
        QTest::newRow("samples name of 255 bytes") << QString(233, 'x') + "<serial>";
        QTest::newRow("samples name of 254 bytes, 2-byte characters") << QString(116, QChar(0xE9)) + "<serial>";
    }
    void longNames()
    {
        QFETCH(QString, pattern);
        sessionFixture f(2);
        answerExport(nullptr, pattern);
        f.button("CSV_export")->click();
        QStringList expected;
        for (int k = 0; k < 2; ++k) {
            const QString base = QString(pattern).replace("<serial>", serials.at(k));
            expected << base + "_RFON.csv" << base + "_events.csv" << base + "_samples.csv";
        }
        expected.sort();
        QCOMPARE(f.exportedFiles(), expected);
        const QStringList samples = sessionFixture::lines(f.exports + "/" + expected.last());
        QCOMPARE(samples.value(2), "Sensor," + serials.at(1));
    }

    // An image that cannot be written is reported.
    void imageFailure()
    {
        sessionFixture f(1);
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QString text;
        onNextModal<QFileDialog>([&](QFileDialog *d) {
            d->selectNameFilter("Bitmap file (*.bmp)");
            fillFileName(d, f.folder + "/missing/shot");
            onNextModal<QMessageBox>([&](QMessageBox *box) {
                text = box->text();
                box->accept();
            });
            static_cast<QDialog *>(d)->accept();
        });
        f.button("IMG_export")->click();
        QVERIFY(text.startsWith("The image could not be saved as "));
        QVERIFY(text.endsWith("/missing/shot.bmp"));
    }

    void image_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("bar chart as png") << -1 << "Portable Network Graphics file (*.png)" << "shot.png"
                                          << QByteArray("png");
        QTest::newRow("time plot as jpeg") << 0 << "JPEG file (*.jpeg)" << "shot.jpeg" << QByteArray("jpeg");
        QTest::newRow("bar chart as bmp") << -1 << "Bitmap file (*.bmp)" << "shot.bmp" << QByteArray("bmp");
    }
    void image()
    {
        QFETCH(int, mode);
        QFETCH(QString, filter);
        QFETCH(QString, file);
        QFETCH(QByteArray, format);
        sessionFixture f(1);
        f.form->resize(900, 700);
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        if (mode >= 0)
            QVERIFY(f.form->setDisplayMode(mode));
        QTRY_VERIFY(mode >= 0 ? f.form->getPlotDisplay()->isVisible() : f.form->getGlobalView()->isVisible());
        QDir().mkpath(f.exports);
        QString offered;
        onNextModal<QFileDialog>([&](QFileDialog *d) {
            offered = d->selectedFiles().value(0);
            d->selectNameFilter(filter);
            fillFileName(d, f.exports + "/shot.png");
            static_cast<QDialog *>(d)->accept();
        });
        f.button("IMG_export")->click();
        QVERIFY(offered.startsWith(f.folder + "/Exports/"));
        QCOMPARE(f.exportedFiles(), QStringList{file});
        QImageReader reader(f.exports + "/" + file);
        QCOMPARE(reader.format(), format);
        QVERIFY(reader.size().width() > 100);
    }

    // The picture is the view on screen at its shown size: the time plot, the bar chart,
    // or the run summary where it stands in for the plot.
    void imageIsWhatIsShown_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("file");
        QTest::newRow("bar chart") << int(runsView) << false << "Portable Network Graphics file (*.png)"
                                   << "shot.png";
        QTest::newRow("time plot") << int(liveView) << false << "Portable Network Graphics file (*.png)"
                                   << "shot.png";
        QTest::newRow("summary of the live view") << int(liveView) << true
                                                  << "Portable Network Graphics file (*.png)" << "shot.png";
        QTest::newRow("summary of the runs overlay") << int(runsOverlay) << true << "Bitmap file (*.bmp)"
                                                     << "shot.bmp";
    }
    void imageIsWhatIsShown()
    {
        QFETCH(int, mode);
        QFETCH(bool, summary);
        QFETCH(QString, filter);
        QFETCH(QString, file);
        sessionFixture f(1);
        // The live window stands still: the picture and the grab after it show the same.
        f.form->getPlotDisplay()->setClock([] { return qint64((t0 + 30 * second) / 1000); });
        f.form->resize(1100, 700);
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QVERIFY(f.form->setDisplayMode(mode));
        if (summary)
            f.button("b_viewSummary")->click();
        QWidget *shown = nullptr;
        if (summary)
            shown = f.form->getPlotDisplay()->findChild<SummaryView *>();
        else if (mode == int(runsView))
            shown = f.form->getGlobalView()->findChild<QwtPlot *>();
        else
            shown = f.form->getPlotDisplay()->findChild<QwtPlot *>("plot");
        QVERIFY(shown);
        QTRY_VERIFY(shown->isVisible());
        // The layouts settle, as they have before a user's next click: rounds of events until
        // one asks for no layout (a row that breaks, or a column that widens, asks again).
        struct layoutRequests : QObject {
            int count = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                count += e->type() == QEvent::LayoutRequest ? 1 : 0;
                return false;
            }
        } requests;
        qApp->installEventFilter(&requests);
        for (int round = 0; round < 20; ++round) {
            requests.count = 0;
            QCoreApplication::processEvents();
            if (requests.count == 0)
                break;
        }
        qApp->removeEventFilter(&requests);
        QCOMPARE(requests.count, 0);

        QDir().mkpath(f.exports);
        onNextModal<QFileDialog>([&](QFileDialog *d) {
            d->selectNameFilter(filter);
            fillFileName(d, f.exports + "/shot");
            static_cast<QDialog *>(d)->accept();
        });
        f.button("IMG_export")->click();
        QCOMPARE(f.exportedFiles(), QStringList{file});
        const QImage saved(f.exports + "/" + file);
        QCOMPARE(saved.size(), shown->size());
        QVERIFY(saved.convertToFormat(QImage::Format_RGB32)
                == shown->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
};

QTEST_MAIN(tst_sessionexport)
#include "tst_sessionexport.moc"
