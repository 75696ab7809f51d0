/*
 * Checks the tracker text and the drawing of three plot pickers. The tests attach a picker to the
 * canvas of a plot local to the test and call trackerTextF directly, so no window is needed; only
 * the rubber band test shows the plot and drags the mouse, as it needs an active selection. A slot
 * ending in _data runs before its namesake and supplies the rows that the namesake fetches by
 * column name.
 */
#include <QtTest>

#include "barChartPicker.h"
#include "plotInfoPicker.h"
#include "rangePicker.h"

#include <QImage>
#include <QPainter>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>

using TypeCounts = QVector<QVector<QVector<int>>>;
Q_DECLARE_METATYPE(TypeCounts)

class tst_pickers : public QObject
{
    Q_OBJECT
private slots:
    void infoText_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("text");
        // An x exactly at the limit still gives no time line; the text keeps an empty line in its
        // place.
        QTest::newRow("at the time limit") << 31582800000.0 << 0.0 << "" << 0
                                           << "0V\n\nEvent : ";
        // The fraction .25 ms becomes 250us. 1700000000 s is 22:13:20 UTC, so the expected hour is
        // one ahead of UTC.
        QTest::newRow("time line") << 1700000000123.25 << 12.5 << "E11" << 0
                                   << "12.5V\nTime: 23:13:20 123ms 250us\nEvent : E11";
        QTest::newRow("no unit") << 0.0 << 3.0 << "E_PE" << 5 << "3\n\nEvent : E_PE";
        // The name holds a QString::arg placeholder: filling the text by chained arg calls could
        // replace the %4 inside it. The value 1e7 comes out in exponent form.
        QTest::newRow("placeholder in name") << 0.0 << 1e7 << "x%4y" << 1
                                             << "1e+07A\n\nEvent : x%4y";
    }
    void infoText()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QString, name);
        QFETCH(int, channel);
        QwtPlot plot;
        plotInfoPicker picker(plot.canvas());
        picker.setInfo(x, y, name, eCorvaneValueType(channel));
        QTEST(picker.trackerTextF(QPointF()).text(), "text");
    }

    void infoDefaultsAndStyle()
    {
        QwtPlot plot;
        plotInfoPicker picker(plot.canvas());
        QCOMPARE(picker.rubberBand(), QwtPicker::CrossRubberBand);
        QCOMPARE(picker.trackerMode(), QwtPicker::AlwaysOn);
        picker.setRubberBandPen(QPen(Qt::red));
        // Without setInfo the text shows zero values and an empty name; the position passed in
        // does not appear.
        const QwtText t = picker.trackerTextF(QPointF(5, 5));
        QCOMPARE(t.text(), QString("0V\n\nEvent : "));
        QCOMPARE(t.color(), QColor(Qt::white));
        QCOMPARE(t.borderRadius(), 6.0);
        QCOMPARE(t.borderPen().color(), QColor(Qt::red));
        // The background takes the colour of the rubber band pen, with alpha 170, so the pen is
        // set before the text is read.
        QCOMPARE(t.backgroundBrush().color(), QColor(255, 0, 0, 170));
    }

    void rangeText()
    {
        QwtPlot plot;
        rangePicker picker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::HLineRubberBand,
                           QwtPicker::AlwaysOff, plot.canvas());
        QCOMPARE(picker.trackerTextF(QPointF(2.5, 1)).text(), QString("2.5000"));
        // Rounding to four decimals leaves zero but keeps the minus sign.
        QCOMPARE(picker.trackerTextF(QPointF(-0.00004, 1)).text(), QString("-0.0000"));
        QCOMPARE(picker.rubberBandPen().color(), QColor(Qt::darkBlue));
    }

    // The user rubber band marks the dragged range by two lines over the full canvas height.
    void rangeRubberBand()
    {
        QwtPlot plot;
        plot.resize(300, 1300);
        rangePicker picker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::UserRubberBand,
                           QwtPicker::AlwaysOff, plot.canvas());
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QWidget* canvas = plot.canvas();
        QVERIFY(canvas->height() > 1100);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(40, 20));
        // The move must carry the left button as held to count as part of the drag.
        QMouseEvent move(QEvent::MouseMove, QPoint(120, 60), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QVERIFY(picker.isActive());

        QImage image(canvas->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The painter has to end before the pixels are read, hence the inner block.
            QPainter p(&image);
            p.setPen(QPen(Qt::black, 1));
            picker.drawRubberBand(&p);
        }
        const int bottom = canvas->height() - 2;
        for (int x : {40, 120}) {
            // y = 5 lies above the drag, which runs from y = 20 to 60, so black here shows that
            // the line is not cut to the dragged rectangle.
            QCOMPARE(QColor(image.pixel(x, 5)), QColor(Qt::black));
            QCOMPARE(QColor(image.pixel(x, bottom)), QColor(Qt::black));
        }
        QCOMPARE(QColor(image.pixel(80, 5)), QColor(Qt::white));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(120, 60));
    }

    void barText_data()
    {
        // Bar 0: one sensor with one E12; bar 1: no sensor; bar 3: two sensors.
        TypeCounts counts(4);
        // The indexes are bar, sensor, event type: position 0 is E11, 1 is E12, 2 is E13 and 12 is
        // E_ON.
        counts[0] = {{0, 1}};
        counts[2] = {{0}, {0}};
        counts[3] = {{5, 0, 0}, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
        QTest::addColumn<TypeCounts>("counts");
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("styled");
        QTest::newRow("2.6 first sensor of bar 3") << counts << 2.6 << " E11 - 5 \n" << true;
        QTest::newRow("3.0 first sensor of bar 3") << counts << 3.0 << " E11 - 5 \n" << true;
        // x picks the bar and then the sensor within it: 2.6 and 3.0 fall to the first sensor of
        // bar 3, 3.2 to the second.
        QTest::newRow("3.2 second sensor of bar 3") << counts << 3.2 << " E13 - 2 \n E_ON - 1 \n"
                                                    << true;
        QTest::newRow("-0.7 is bar 0") << counts << -0.7 << " E12 - 1 \n" << true;
        QTest::newRow("bar without sensors") << counts << 1.0 << "" << true;
        QTest::newRow("zero counts") << counts << 2.0 << "" << true;
        // Past the last bar the text comes back without styling, while an existing bar with
        // nothing to list gives an empty but styled text.
        QTest::newRow("beyond the bars") << counts << 3.5 << "" << false;
        QTest::newRow("no data") << TypeCounts() << 0.0 << "" << false;
    }
    void barText()
    {
        QFETCH(TypeCounts, counts);
        QFETCH(double, x);
        QFETCH(bool, styled);
        QwtPlot plot;
        barChartPicker picker(plot.canvas());
        picker.setBarData(counts);
        picker.setBarCounts({{7}, {7}, {7}, {7}, {7}}); // not read in events mode
        const QwtText t = picker.trackerTextF(QPointF(x, 1));
        QTEST(t.text(), "text");
        QCOMPARE(t.backgroundBrush().style() == Qt::SolidPattern, styled);
        if (styled) {
            QCOMPARE(t.borderRadius(), 1.0);
            QCOMPARE(t.color(), QColor(Qt::white));
            QCOMPARE(t.backgroundBrush().color().alpha(), 170);
        }
    }

    // With events mode off the text comes from setBarCounts alone, so bar data by itself yields
    // nothing.
    void barRunsText()
    {
        QwtPlot plot;
        barChartPicker picker(plot.canvas());
        QVERIFY(picker.eventsMode);
        picker.setMode(false);
        QVERIFY(picker.trackerTextF(QPointF(0, 0)).isEmpty());
        picker.setBarData(TypeCounts{{{3}}});
        QCOMPARE(picker.trackerTextF(QPointF(0, 0)).backgroundBrush().style(), Qt::NoBrush);
        picker.setBarCounts({{0, 3, 1}, {}});
        // Zero counts are skipped: 0, 3, 1 gives two lines.
        QCOMPARE(picker.trackerTextF(QPointF(0.4, 0)).text(), QString("Runs - 3 \nRuns - 1 \n"));
        QCOMPARE(picker.trackerTextF(QPointF(1, 0)).text(), QString());
        QCOMPARE(picker.trackerTextF(QPointF(1, 0)).borderRadius(), 1.0);
        QVERIFY(picker.trackerTextF(QPointF(2, 0)).isEmpty());
    }
};

QTEST_MAIN(tst_pickers)
#include "tst_pickers.moc"
