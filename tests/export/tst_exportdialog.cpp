/*
 * Tests the export dialog: its preview plot, the selection made by mouse or time fields, the saved
 * options, the sensor lists and the size limit check. Most tests build a store, set the plot
 * window or the settings where they matter, and only then construct the dialog, which takes its
 * initial state from them. Store times are in microseconds, while the plot's x axis and QDateTime
 * use milliseconds, so factors of 1000 appear throughout. Settings persist between dialogs, which
 * is why init() clears them before each test and each data row.
 */
#include <QtTest>

#include "exportDialog.h"
#include "exporttestutil.h"
#include "rangePicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_symbol.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_scale_map.h>

using namespace exporttest;

namespace {

// The third type is a real filter entry that the initial preview leaves out of its count and
// markers, but that a dragged selection counts.
const QVector<eventType> allTypes{eventType(QStringLiteral("E11")), eventType(QStringLiteral("E12")),
                                  eventType(QStringLiteral("NOTANEVENT"))};

// Two low samples, a run starting at t0 + 10 s, three events and one non-event.
void fill(corvaneData *store)
{
    QVector<DataTransaction> s{sample(t0, 5.0), sample(t0 + second, 6.0)};
    s += runAt(t0 + 10 * second);
    QVERIFY(store->addData(s));
    QVERIFY(addEvent(store, t0 + 2 * second, "E11"));
    QVERIFY(addEvent(store, t0 + 3 * second, "E12", 3, 40.0f));
    QVERIFY(addEvent(store, t0 + 4 * second, "E11"));
    QVERIFY(addEvent(store, t0 + 6 * second, "NOTANEVENT"));
    // Later checks take the first run and expect a count of 1, so the samples must form exactly
    // one run. A failure here ends only fill(), not the test that called it.
    QCOMPARE(store->getRunsInInterval(0, ~0ULL).size(), 1);
}

// The division drops anything below a millisecond, the finest step QDateTime holds.
QDateTime local(quint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(us / 1000), Qt::LocalTime);
}

// Sends the event at half the widget's height, since only x matters for a time range. On release
// the left button is named as the cause but is no longer among the pressed buttons, as Qt reports
// a real release. sendEvent() delivers directly, so the dialog has reacted when this returns.
void sendMouse(QWidget *w, QEvent::Type type, int x)
{
    const QPoint pos(x, w->height() / 2);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

class tst_exportdialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("CorvaneTest");
        QCoreApplication::setApplicationName("tst_exportdialog");
    }
    void init()
    {
        clearSettings();
        armDialogWatchdog();
    }
    void cleanup() { cancelPendingModals(); }

    // The plot never published a window: an empty preview at the epoch.
    void emptyWindow()
    {
        // The store is filled on purpose: the zeros below come from the missing window, not from
        // missing data. The curve is left with its two end points, both at the origin.
        storeFixture f;
        fill(f.store.get());
        exportDialog d(f.store.get(), allTypes);
        QCOMPARE(d.objectName(), QString("exportDialog"));
        QCOMPARE(d.windowTitle(), QString("Export Data"));
        QCOMPARE(d.size(), QSize(587, 300));
        QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(!d.parent());
        QCOMPARE(d.curve()->dataSize(), size_t(2));
        QCOMPARE(d.curve()->sample(0), QPointF(0, 0));
        QCOMPARE(d.curve()->sample(1), QPointF(0, 0));
        QCOMPARE(d.eventCountLabel()->text(), QString("0"));
        QCOMPARE(d.rfOnCountLabel()->text(), QString("0"));
        QCOMPARE(d.contextPointsLabel()->text(), QString("0"));
        QCOMPARE(d.startTimeEdit()->dateTime(), local(0));
        QCOMPARE(d.endTimeEdit()->dateTime(), local(0));
        QCOMPARE(d.selectionStart(), quint64(0));
        QCOMPARE(d.selectionEnd(), quint64(0));
        QVERIFY(d.markers().isEmpty());
        // Options from a fresh settings group.
        QCOMPARE(d.delimiter(), QChar(','));
        // With cleared settings these are the built-in defaults: comma, events and RF on exported,
        // all sensors selected.
        QVERIFY(d.exportEventsBox()->isChecked());
        QVERIFY(d.exportRfOnBox()->isChecked());
        QVERIFY(d.selectAllBox()->isChecked());
        QVERIFY(!d.plot()->axisEnabled(QwtPlot::xBottom));
        QVERIFY(!d.plot()->axisEnabled(QwtPlot::yLeft));
        QCOMPARE(d.picker()->rubberBand(), QwtPicker::UserRubberBand);
        QCOMPARE(d.picker()->trackerMode(), QwtPicker::AlwaysOff);
    }

    void preview()
    {
        storeFixture f;
        fill(f.store.get());
        const quint64 ws = t0, we = t0 + 60 * second;
        // Has to come before the constructor, which takes the initial selection and preview from
        // this window.
        setWindow(ws, we);
        exportDialog d(f.store.get(), allTypes);
        QCOMPARE(d.selectionStart(), ws);
        QCOMPARE(d.selectionEnd(), we);
        QCOMPARE(d.startTimeEdit()->dateTime(), local(ws));
        QCOMPARE(d.endTimeEdit()->dateTime(), local(we));
        QCOMPARE(d.eventCountLabel()->text(), QString("3")); // the non-event is not counted
        QCOMPARE(d.rfOnCountLabel()->text(), QString("1"));

        QVector<DataTransaction> samples;
        f.store->getDataInInterval(ws, we, samples);
        // The label must agree with what the store returns for the same window, so no fixed number
        // is written here.
        QCOMPARE(d.contextPointsLabel()->text(), QString::number(samples.size()));
        const runRecord run = f.store->getRunsInInterval(ws, we).first();
        const double runV = run.averageStep().voltage;

        // Builds the curve the dialog should draw: zero at the window start, each sample, the run
        // as a block at its average voltage, and zero at the window end. That makes samples.size()
        // + 6 points.
        QVector<QPointF> expected{{double(ws) / 1000, 0}};
        for (const DataTransaction &s : samples)
            expected << QPointF(double(s.time) / 1000, s.voltage);
        // The block's feet lie 10 microseconds outside the run, 0.01 on the millisecond axis, so
        // its sides look vertical. The offset is applied before the division by 1000, while the
        // time is still in microseconds.
        expected << QPointF(double(run.getStart() - 10) / 1000, 0)
                 << QPointF(double(run.getStart()) / 1000, runV)
                 << QPointF(double(run.getEnd()) / 1000, runV)
                 << QPointF(double(run.getEnd() + 10) / 1000, 0)
                 << QPointF(double(we) / 1000, 0);
        QVector<QPointF> shown;
        for (size_t i = 0; i < d.curve()->dataSize(); ++i)
            shown << d.curve()->sample(int(i));
        QCOMPARE(shown, expected);

        // One red marker per event at its average voltage; the non-event has none.
        QVector<arcEvent *> events;
        // The first three events match the markers by index because the one without a marker, at
        // t0 + 6 s, has the latest start.
        f.store->getEventsInInterval(ws, we, allTypes, events);
        QCOMPARE(d.markers().size(), 3);
        double largest = 0;
        for (int i = 0; i < 3; ++i) {
            const QwtPlotMarker *m = d.markers().at(i);
            QCOMPARE(m->xValue(), double(events.at(i)->getStart()) / 1000);
            QCOMPARE(m->yValue(), events.at(i)->avgSummary().voltage);
            QCOMPARE(m->symbol()->pen().color(), QColor(Qt::red));
            QCOMPARE(m->symbol()->size(), QSize(10, 10));
            QCOMPARE(m->plot(), d.plot());
            largest = qMax(largest, m->yValue());
        }
        // The axis has to start at zero and reach 50 or more. The check on the largest marker
        // shows that there really is an event above 40 to make room for.
        const QwtInterval y = d.plot()->axisInterval(QwtPlot::yLeft);
        QCOMPARE(y.minValue(), 0.0);
        QVERIFY(y.maxValue() >= 50.0);
        QVERIFY(largest > 40.0);
    }

    // A drag on the preview selects its range; a click selects the sensor's whole data.
    void selection()
    {
        storeFixture f;
        fill(f.store.get());
        setWindow(t0, t0 + 60 * second);
        exportDialog d(f.store.get(), allTypes);
        d.show();
        // The canvas gets its final size only once the window is shown. A scale map taken earlier
        // would place the drag at the wrong pixels.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QWidget *canvas = d.plot()->canvas();
        const QwtScaleMap map = d.plot()->canvasMap(QwtPlot::xBottom);
        // Pixels are whole numbers, so the drag cannot hit t0 + 3 s exactly. The expected times
        // are therefore worked back from the rounded pixels with invTransform().
        const int x1 = qRound(map.transform(double(t0 + 3 * second) / 1000));
        const int x2 = qRound(map.transform(double(t0 + 8 * second) / 1000));
        sendMouse(canvas, QEvent::MouseButtonPress, x1);
        sendMouse(canvas, QEvent::MouseMove, (x1 + x2) / 2);
        sendMouse(canvas, QEvent::MouseMove, x2);
        sendMouse(canvas, QEvent::MouseButtonRelease, x2);

        QCOMPARE(d.zone()->plot(), d.plot());
        const quint64 a = quint64(map.invTransform(x1) * 1000), b = quint64(map.invTransform(x2) * 1000);
        // The times are unsigned, so a selection one below a wraps to a huge number. The cast to
        // qint64 turns that into -1, and qAbs() gives 1, which is within the tolerance for
        // rounding.
        QVERIFY(qAbs(qint64(d.selectionStart() - a)) <= 1);
        QVERIFY(qAbs(qint64(d.selectionEnd() - b)) <= 1);
        QCOMPARE(d.zone()->interval().minValue(), map.invTransform(x1));
        // E12, E11 and the non-event lie in the range: all three count here.
        QCOMPARE(d.eventCountLabel()->text(), QString("3"));
        // The run starts at t0 + 10 s, beyond the end of the drag near t0 + 8 s.
        QCOMPARE(d.rfOnCountLabel()->text(), QString("0"));
        QCOMPARE(d.startTimeEdit()->dateTime(), local(d.selectionStart()));

        // A rectangle of zero width is what a click produces. The zone leaves the plot, and the
        // selection becomes the store's full span, which brings the run back into the count.
        d.updateSelection(QRectF(double(t0) / 1000, 0, 0, 10));
        QVERIFY(!d.zone()->plot());
        QCOMPARE(d.selectionStart(), f.store->getStartTime());
        QCOMPARE(d.selectionEnd(), f.store->getEndTime());
        QCOMPARE(d.rfOnCountLabel()->text(), QString("1"));

        // A drag left of the epoch does not wrap around.
        d.updateSelection(QRectF(-5000, 0, 4000, 10));
        // The rectangle runs from -5000 to -1000 ms. Both ends are held at 0, as a negative value
        // would become a huge unsigned time.
        QCOMPARE(d.selectionStart(), quint64(0));
        QCOMPARE(d.selectionEnd(), quint64(0));
    }

    void settingsRoundTrip()
    {
        storeFixture f;
        {
            // The inner block destroys this QSettings object, which writes its values out before
            // the dialog is constructed and reads them.
            QSettings s;
            s.beginGroup("exportDialog");
            s.setValue("delimiter", ";");
            s.setValue("ExportEvents", false);
            s.setValue("ExportRFON", true);
        }
        exportDialog d(f.store.get(), allTypes);
        QCOMPARE(d.delimiter(), QChar(';'));
        QVERIFY(!d.exportEventsBox()->isChecked());
        QVERIFY(d.exportRfOnBox()->isChecked());

        // Two characters on purpose: the whole text is saved, but only the first character, the
        // tab, serves as the delimiter. An empty field falls back to the comma.
        d.delimiterEdit()->setText("\t|");
        d.exportRfOnBox()->click(); // a click saves every option
        QSettings s;
        s.beginGroup("exportDialog");
        QCOMPARE(s.value("delimiter").toString(), QString("\t|"));
        QCOMPARE(s.value("ExportRFON").toBool(), false);
        QCOMPARE(s.value("ExportEvents").toBool(), false);
        QCOMPARE(d.delimiter(), QChar('\t'));
        d.delimiterEdit()->clear();
        QCOMPARE(d.delimiter(), QChar(','));

        // OK takes the edited window as the selection and keeps it as the crop.
        const QDateTime start = local(t0 + 7 * second), end = local(t0 + 3600 * second);
        // The handler edits both fields while exec() is blocking, then presses OK. The exact
        // comparisons below rely on t0 being a whole number of milliseconds, since QDateTime
        // cannot carry a finer part.
        onNextModal<exportDialog>([&](exportDialog *dlg) {
            dlg->startTimeEdit()->setDateTime(start);
            dlg->endTimeEdit()->setDateTime(end);
            dlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        QCOMPARE(d.selectionStart(), t0 + 7 * second);
        QCOMPARE(d.selectionEnd(), t0 + 3600 * second);
        // The dialog saves through a QSettings object of its own. sync() makes sure this one sees
        // the new values.
        s.sync();
        QCOMPARE(s.value("startCrop").toDateTime(), start);
        QCOMPARE(s.value("endCrop").toDateTime(), end);
        QCOMPARE(d.startTimeText(), start.toString("dd/MMM/yyyy hh:mm:ss"));
        QCOMPARE(d.endTimeText(), end.toString("dd/MMM/yyyy hh:mm:ss"));
    }

    void sensorLists()
    {
        storeFixture f;
        exportDialog d(f.store.get(), allTypes);
        d.setSensorCount(3);
        QCOMPARE(d.sensorComboBox()->count(), 3);
        QCOMPARE(d.sensorComboBox()->itemText(2), QString("Sensor Number: 3"));
        // Setting a smaller count removes the surplus entries. The texts count from 1 while the
        // indexes start at 0, so index 2 reads Sensor Number: 3.
        d.setSensorCount(1);
        QCOMPARE(d.sensorComboBox()->count(), 1);
        QCOMPARE(d.sensorComboBox()->itemText(0), QString("Sensor Number: 1"));
        d.setSensorCount(3);

        // The repeated label shows that rows are told apart by position. Unchecking the middle row
        // removes B2 and leaves both A1 entries.
        const QStringList labels{"A1", "B2", "A1"};
        d.addSensors(3, labels);
        d.addSensors(3, {"x", "y", "z"}); // only what is missing is added
        QCOMPARE(d.sensorList()->count(), 3);
        QCOMPARE(d.sensorList()->item(1)->text(), QString("Sensor: B2"));
        QCOMPARE(d.selectedSensors(), labels);
        d.sensorList()->item(1)->setCheckState(Qt::Unchecked);
        QCOMPARE(d.selectedSensors(), (QStringList{"A1", "A1"}));
        d.selectAllBox()->setChecked(false);
        QVERIFY(d.selectedSensors().isEmpty());
        d.selectAllBox()->setChecked(true);
        QCOMPARE(d.selectedSensors(), labels);

        // Choosing another sensor closes the dialog with Rejected.
        d.setSensorIndex(0);
        QCOMPARE(d.selectedSensor(), 0);
        // Rejected alone does not mean that the user gave up. The caller has to compare
        // selectedSensor() with the index it set, here 2 against 0.
        onNextModal<exportDialog>([](exportDialog *dlg) { dlg->sensorComboBox()->setCurrentIndex(2); });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
        QCOMPARE(d.selectedSensor(), 2);
    }

    void sizeCheck_data()
    {
        QTest::addColumn<int>("events");
        QTest::addColumn<int>("filterSize");
        QTest::addColumn<bool>("ok");
        // Rows are events * 5400 + 21: 194 events give 1,047,621, below the limit of 1,048,576,
        // and 195 give 1,053,021, above it.
        QTest::newRow("194 events of one type") << 194 << 3 << true;
        QTest::newRow("195 events of one type") << 195 << 3 << false;
        // Columns are types * 6: 2730 types give 16,380, below the limit of 16,384, and 2731 give
        // 16,386, above it.
        QTest::newRow("2730 types") << 1 << 2730 << true;
        QTest::newRow("2731 types") << 1 << 2731 << false;
    }
    void sizeCheck()
    {
        QFETCH(int, events);
        QFETCH(int, filterSize);
        QFETCH(bool, ok);
        storeFixture f;
        for (int i = 0; i < events; ++i)
            QVERIFY(addEvent(f.store.get(), t0 + quint64(i) * second, "E11"));
        // In the first case this makes 195 events in total, yet the export still fits, because the
        // largest count of a single type decides and not the sum.
        QVERIFY(addEvent(f.store.get(), t0 + 500 * second, "E12")); // another type, counted apart
        QVector<eventType> filter = allTypes;
        // The padding repeats one type that has no events. Each filter entry counts towards the
        // columns, whether it is repeated or without data.
        while (filter.size() < filterSize)
            filter << eventType(QStringLiteral("E33"));
        exportDialog d(f.store.get(), filter);
        d.delimiterEdit()->setText(";");
        const quint64 start = t0, end = t0 + 1000 * second;
        // Called before a message box handler exists: this function only answers, while
        // checkExportSize() also tells the user.
        QCOMPARE(d.exportSizeOk(start, end), ok);
        QCOMPARE(d.maxEventsPerType(), events);

        QString title, text;
        if (!ok) {
            // Registered only when a box is expected. The texts are copied out before accept(),
            // since the box belongs to the blocked call and is not available afterwards.
            onNextModal<QMessageBox>([&](QMessageBox *box) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            });
        }
        // The sensor argument counts from 0, so 4 appears as Sensor 5 in the message.
        QCOMPARE(d.checkExportSize(4, start, end), ok);
        QSettings s;
        s.beginGroup("exportDialog");
        // A passing check saves the options; a failing one does not.
        QCOMPARE(s.value("delimiter").toString(), ok ? QString(";") : QString());
        if (!ok) {
            // The two computed numbers use the system's digit grouping, while the limits in the
            // sentence are fixed text. The 195 event case reports 1053021 rows and 18 columns, the
            // 2731 type case 5421 rows and 16386 columns, each grouped by the locale.
            const QLocale loc = QLocale::system();
            QCOMPARE(title, QString("Excessive number of events"));
            QCOMPARE(text, QString("Sensor 5: You are attempting to export too large of a subset. \n"
                                   "Microsoft Excel has a restriction of 1,048,576 rows by 16,384 "
                                   "columns.\n You are attempting to export %1 rows and %2 columns.")
                               .arg(loc.toString(qint64(events) * 5400 + 21),
                                    loc.toString(qint64(filterSize) * 6)));
        }
    }
};

QTEST_MAIN(tst_exportdialog)
#include "tst_exportdialog.moc"
