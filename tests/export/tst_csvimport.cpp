/*
 * Tests the CSV import from the folder search to the stored events. The tests write small files to
 * a temporary folder, give the importer its list through findFiles() or setFiles(), run
 * importInto() on a fixture's store and read the events back. Date parsing and the ID dialog are
 * tested on their own, without a store. Calls that block in a modal dialog need their handler or
 * timer set up beforehand, because the test cannot continue until the dialog closes.
 */
#include <QtTest>

#include "csvDataImporter.h"
#include "exporttestutil.h"
#include "importDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

using namespace exporttest;

namespace {

// Creates missing parent folders first, so a path such as /sub/deeper/f.Csv needs no preparation.
// A failed QVERIFY returns from this helper only: the test is marked as failed, but the caller
// goes on to its next line.
void writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Turns a local wall-clock time into microseconds since the epoch: Qt gives milliseconds, hence
// the factor 1000. Expected values therefore follow the time zone of the machine. A date before
// 1970 would wrap in the unsigned result.
quint64 localUs(int y, int mo, int d, int h, int mi, int s)
{
    return quint64(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch()) * 1000;
}

// Keeps the sample order, so one comparison checks values, order and count together.
QVector<double> voltages(arcEvent *e)
{
    QVector<double> v;
    for (const DataTransaction &s : e->getFullSamples())
        v << s.voltage;
    return v;
}

} // namespace

class tst_csvimport : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and before each row of a data-driven one, with
    // cleanup() after it.
    void init() { armDialogWatchdog(); }
    void cleanup() { cancelPendingModals(); }

    void initTestCase()
    {
        // A QSettings object built without arguments takes its storage place from these two names,
        // which keeps the test apart from other programs' settings.
        QCoreApplication::setOrganizationName("CorvaneTest");
        QCoreApplication::setApplicationName("tst_csvimport");
    }

    void dialog()
    {
        QWidget parent;
        importDialog d("chamber", "sensor", &parent);
        QCOMPARE(d.objectName(), QString("importDialog"));
        QCOMPARE(d.windowTitle(), QString("Import Data"));
        QCOMPARE(d.size(), QSize(174, 95));
        QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(d.form().label->text(), QString("Chamber ID"));
        QCOMPARE(d.form().label_2->text(), QString("Sensor Serial"));
        QCOMPARE(d.chamberId(), QString("chamber"));
        QCOMPARE(d.sensorSerial(), QString("sensor"));

        // The handler has to be registered before exec(), which blocks in its own event loop until
        // a button closes the dialog.
        onNextModal<importDialog>([](importDialog *dlg) {
            dlg->form().chamber->setText("CH 7");
            dlg->form().sensor->setText("KX9");
            dlg->form().buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        QCOMPARE(d.chamberId(), QString("CH 7"));
        QCOMPARE(d.sensorSerial(), QString("KX9"));
        onNextModal<importDialog>([](importDialog *dlg) {
            dlg->form().buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
    }

    // The name test ignores case and accepts .csv anywhere in the name: b.CSV, f.Csv and c.csv.bak
    // are found, d.txt is not.
    void findFiles()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        writeFile(root + "/a.csv", "x");
        writeFile(root + "/b.CSV", "x");
        writeFile(root + "/c.csv.bak", "x");
        writeFile(root + "/d.txt", "x");
        writeFile(root + "/sub/e.csv", "x");
        writeFile(root + "/sub/deeper/f.Csv", "x");
        writeFile(root + "/other/g.csv", "x");
        // Links back up the tree end the walk instead of leading around forever.
        QVERIFY(QFile::link(root, root + "/sub/deeper/loop"));
        // This gives sub a second route. The expected list still names e.csv and f.Csv once each,
        // under their real folder and not under /other/tosub.
        QVERIFY(QFile::link(root + "/sub", root + "/other/tosub"));

        csvDataImporter importer("CH1", "KX1");
        QCOMPARE(importer.chamberId(), QString("CH1"));
        QCOMPARE(importer.sensorSerial(), QString("KX1"));
        QVERIFY(importer.findFiles(root));
        QStringList found = importer.getFiles();
        // Both lists are sorted, so the order in which the folders are walked is not part of the
        // check.
        found.sort();
        QStringList expected{root + "/a.csv", root + "/b.CSV", root + "/c.csv.bak",
                             root + "/other/g.csv", root + "/sub/deeper/f.Csv", root + "/sub/e.csv"};
        expected.sort();
        QCOMPARE(found, expected);

        // A new search replaces the old result: the six files found before are gone. Finding
        // nothing still counts as success.
        QTemporaryDir empty;
        QVERIFY(importer.findFiles(empty.path()));
        QVERIFY(importer.getFiles().isEmpty());
    }

    void eventStart_data()
    {
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint64>("start");
        QTest::newRow("name format in the line") << "Tovex data occurred: 2023_11_14 12_30_05" << "x.csv"
                                                 << true << localUs(2023, 11, 14, 12, 30, 5);
        QTest::newRow("text between date and time") << "Tovex data occurred: 2023_11_14 at 12_30_05"
                                                     << "x.csv" << true << localUs(2023, 11, 14, 12, 30, 5);
        // The month comes first here, so 11/4/2023 is 4 November, and 1:02:03 PM becomes 13:02:03.
        QTest::newRow("US format") << "Tovex data occurred: 11/4/2023 1:02:03 PM" << "x.csv" << true
                                   << localUs(2023, 11, 4, 13, 2, 3);
        // With no date in the first line, the file name supplies it. The test passes a full path,
        // so the folder part must not disturb the parsing.
        QTest::newRow("from the file name") << "Tovex data occurred" << "2023_07_01 08_00_00 event.csv"
                                            << true << localUs(2023, 7, 1, 8, 0, 0);
        QTest::newRow("no date") << "Tovex data occurred: soon" << "event.csv" << false << quint64(0);
        // Times are unsigned counts from the epoch, so a well-formed date before 1970 is refused
        // like a missing one.
        QTest::newRow("before the epoch") << "Tovex data occurred: 1960_01_01 00_00_00" << "x.csv" << false
                                          << quint64(0);
    }
    void eventStart()
    {
        QFETCH(QString, firstLine);
        QFETCH(QString, fileName);
        QFETCH(bool, valid);
        QFETCH(quint64, start);
        quint64 t = 0;
        // The time comes back through t. It is compared only for valid rows, so nothing is fixed
        // about its value after a failure.
        QCOMPARE(csvDataImporter::eventStartTime(firstLine, "/some/folder/" + fileName, t), valid);
        if (valid)
            QCOMPARE(t, start);
    }

    // Good, truncated and malformed files: each event file becomes one event of type
    // E11 with sample interval 1; lines of another shape add nothing.
    void importFiles()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/in";
        // Three of the six data rows survive: 0, 1 and the last one, whose two empty trailing
        // fields do no harm. The column title line is passed over too.
        writeFile(root + "/good.csv", "Tovex data occurred: 2023_11_14 12_30_05\n"
                                      "Time,V,Re,Im,x,y\n"
                                      "0,100.5,1,2,0,0\n"
                                      "1,101.5,3,4,0,0\n"
                                      "2,102.5,5,6,0,0,7\n"     // 7 fields
                                      "three,103,7,8,0,0\n"     // text in field 0
                                      ",104,9,10,0,0\n"         // empty field 0
                                      "3,105.25,11,12,,\n");
        // The last line breaks off after three fields and is dropped, which leaves the single
        // voltage 7.
        writeFile(root + "/truncated.csv", "Tovex data occurred: 11/14/2023 1:00:00 PM\n"
                                           "0,7,1,1,0,0\n1,8,1");
        // A dated file without data rows still becomes an event, one with no samples.
        writeFile(root + "/2023_11_15 09_00_00 nodata.csv", "Tovex data occurred\n");
        writeFile(root + "/undated.csv", "Tovex data occurred: sometime\n0,1,1,1,0,0\n");
        // Another kind of file, known by its first line. Its titles name 11 columns while the rows
        // have 4 and 12 fields, and no event comes from it.
        writeFile(root + "/log.csv", "Data collection START: 2023-11-14 10:00:00\n"
                                     "Time,a,b,Voltage,Current,c,d,e,f,g,h\n"
                                     "0.5,1,2,3\n1,2,3,4,5,6,7,8,9,10,11,12\n");
        writeFile(root + "/empty.csv", "");
        csvDataImporter importer("CH1", "KX1");
        QVERIFY(importer.findFiles(root));
        QStringList files = importer.getFiles();
        files.sort();
        // Added after the search, this path stands for a file that is gone by the time of the
        // import. The run must still succeed.
        files << root + "/missing.csv";
        QVERIFY(importer.setFiles(files));

        storeFixture f;
        // ignoreMessage() also requires the message: the test fails if it is not printed. The
        // expression leaves the temporary folder open, as its name changes with each run.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^event date parsing failed :: .*/undated\\.csv$"));
        QTest::ignoreMessage(QtDebugMsg, "result :: 2023-11-14 10:00:00");
        QVERIFY(importer.importInto(f.store.get()));

        QVector<arcEvent *> events;
        // 0 to ~0ULL covers the whole range of the unsigned time. The events come back by start
        // time: the 2023_11_15 file is first in the sorted list but last here.
        f.store->getEventPointersInInterval(0, ~0ULL, events);
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(0)->getStart(), localUs(2023, 11, 14, 12, 30, 5));
        QCOMPARE(voltages(events.at(0)), (QVector<double>{100.5, 101.5, 105.25}));
        QCOMPARE(events.at(0)->getFullSamples().at(1).currentImaginary, 4.0);
        QCOMPARE(events.at(1)->getStart(), localUs(2023, 11, 14, 13, 0, 0));
        QCOMPARE(voltages(events.at(1)), (QVector<double>{7.0}));
        QCOMPARE(events.at(2)->getStart(), localUs(2023, 11, 15, 9, 0, 0));
        QVERIFY(events.at(2)->getFullSamples().isEmpty());
        for (arcEvent *e : events) {
            QCOMPARE(e->getType().name(), QString("E11"));
            QCOMPARE(e->getSampleInterval(), 1);
        }
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Cancelling stops before the next file; what was imported stays.
    void cancel()
    {
        QTemporaryDir dir;
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            files << dir.path() + QString("/e%1.csv").arg(i);
            writeFile(files.last(), QString("Tovex data occurred: 2023_11_14 12_30_0%1\n0,1,1,1,0,0\n").arg(i));
        }
        csvDataImporter importer("CH1", "KX1");
        importer.setFiles(files);
        QTimer timer;
        // importInto() blocks, so the cancel has to come from a timer that fires while the import
        // handles events. A progress value of 1 means one of the three files is done, which is why
        // exactly one event is expected afterwards.
        QObject::connect(&timer, &QTimer::timeout, [&]() {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *p = qobject_cast<QProgressDialog *>(w);
                if (p && p->value() == 1) {
                    QCOMPARE(p->windowTitle(), QString("Importing data"));
                    QCOMPARE(p->maximum(), 3);
                    p->cancel();
                }
            }
        });
        timer.start(0);
        storeFixture f;
        // A cancelled import still returns true, so the return value does not tell whether every
        // file was read.
        QVERIFY(importer.importInto(f.store.get()));
        QCOMPARE(f.store->eventCount(), 1);

        // An empty list shows and closes the progress dialog and stores nothing.
        importer.setFiles({});
        QVERIFY(importer.importInto(f.store.get()));
        QCOMPARE(f.store->eventCount(), 1);
    }
};

// The generated moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(tst_csvimport)
#include "tst_csvimport.moc"
