/*
 * Checks the building parts of the plot views: colour pairs, text axis, column background,
 * tracking plot with its curves, markers and legend, wrapping row layout and zoomer. Tests of pure
 * values call the part directly or draw into an image, while those that depend on layout or mouse
 * input show a window and wait for its exposure first. Slots ending in _data supply the rows for
 * their namesakes. The one state shared between functions is the list of captured messages, which
 * its user clears before each capture.
 */
#include <QtTest>

#include "ColorManager.h"
#include "CustomTextAxis.h"
#include "LegendItem.h"
#include "barchartBackgroundColumns.h"
#include "dateZoomer.h"
#include "extendedTrackingPlot.h"
#include "layouttestutil.h"
#include "legendtestutil.h"
#include "wrappingRowLayout.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_map.h>

namespace {

// A Qt message handler is a plain function without an object, so what it collects has to live at
// file scope.
QStringList capturedMessages;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    capturedMessages << msg;
}

// Gives the i-th curve in the plot's item order, which for curves of equal z is the order of
// adding. The index must be in range; the cast holds because itemList is filtered by the curve
// type.
QwtPlotCurve* curveAt(const QwtPlot& plot, int i)
{
    return static_cast<QwtPlotCurve*>(plot.itemList(QwtPlotItem::Rtti_PlotCurve).at(i));
}

} // namespace

class tst_plotparts : public QObject
{
    Q_OBJECT
private slots:
    void colorPairs_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("secondary");
        QTest::newRow("0") << 0 << "#039be5" << "#048acb";
        QTest::newRow("1") << 1 << "#bf0603" << "#ac0300";
        QTest::newRow("4") << 4 << "#a38b00" << "#7a6800";
        QTest::newRow("8") << 8 << "#545643" << "#434536";
        QTest::newRow("9 wraps") << 9 << "#039be5" << "#048acb";
        // The index wraps in both directions over nine pairs: 9 becomes 0 and -1 becomes 8. A bare
        // % would leave -1 negative in C++.
        QTest::newRow("negative wraps") << -1 << "#545643" << "#434536";
    }
    void colorPairs()
    {
        QFETCH(int, index);
        QFETCH(QString, primary);
        QFETCH(QString, secondary);
        // Two separate managers must agree, so that the same index has the same colour wherever it
        // is used.
        ColorManager a;
        ColorManager b;
        QCOMPARE(a.count(), 9);
        QCOMPARE(a.primaryColor(index).name(), primary);
        QCOMPARE(a.secondaryColor(index).name(), secondary);
        QCOMPARE(a.pairAt(index).first.toLower(), primary);
        QCOMPARE(b.primaryColor(index), a.primaryColor(index));
        QCOMPARE(b.secondaryColor(index), a.secondaryColor(index));
    }

    void textAxisLabels_data()
    {
        QTest::addColumn<double>("v");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0.0 << "0";
        QTest::newRow("23") << 23.0 << "23";
        QTest::newRow("24 beyond") << 24.0 << "";
        QTest::newRow("-1") << -1.0 << "";
        // Values go to the nearest label with halves rounded up: 2.5 gives 3 and -0.5 gives 0, but
        // -0.6 goes to -1, which has no label.
        QTest::newRow("2.5 up") << 2.5 << "3";
        QTest::newRow("-0.5 up") << -0.5 << "0";
        QTest::newRow("-0.6") << -0.6 << "";
    }
    void textAxisLabels()
    {
        QFETCH(double, v);
        QFETCH(QString, label);
        QStringList labels;
        for (int i = 0; i < 24; ++i)
            labels << QString::number(i);
        CustomTextAxis axis(labels);
        QCOMPARE(axis.label(v).text(), label);
    }

    void backgroundColumns()
    {
        barchartBackgroundColumns item;
        QCOMPARE(item.rtti(), 1000);
        QVERIFY(item.title().isEmpty());

        // Ten units from -0.5 to 9.5 over 330 pixels make each column 33 pixels wide, centred on a
        // whole number.
        QImage image(330, 100, QImage::Format_RGB32);
        image.fill(Qt::black);
        QwtScaleMap xMap;
        xMap.setPaintInterval(0, 330);
        xMap.setScaleInterval(-0.5, 9.5);
        QwtScaleMap yMap;
        // The interval runs from 100 to 0 because pixel y grows downwards while the scale grows
        // upwards.
        yMap.setPaintInterval(100, 0);
        yMap.setScaleInterval(0, 3);
        {
            QPainter p(&image);
            item.draw(&p, xMap, yMap, QRectF(0, 0, 330, 100));
        }
        const QRgb even = QColor(Qt::lightGray).lighter(120).rgb();
        const QRgb odd = QColor(Qt::white).darker(103).rgb();
        // Samples the middle of each column: for i = 3 that is x = 3 * 33 + 16 = 115, an odd
        // column.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(image.pixel(i * 33 + 16, 50), (i % 2) ? odd : even);
    }

    // A rectangle counts as null only when both its width and its height are zero. The first draw
    // has both at zero and gives one message for 33 rectangles; the second has zero width but full
    // height and must stay silent.
    void backgroundColumnsDegenerate()
    {
        barchartBackgroundColumns item;
        QImage image(50, 50, QImage::Format_RGB32);
        QPainter p(&image);
        QwtScaleMap xMap; // every x onto one point
        xMap.setPaintInterval(0, 0);
        xMap.setScaleInterval(0, 10);
        QwtScaleMap yMap; // 0 onto the canvas top
        yMap.setPaintInterval(0, 100);
        yMap.setScaleInterval(0, 3);

        capturedMessages.clear();
        QtMessageHandler old = qInstallMessageHandler(captureMessage);
        item.draw(&p, xMap, yMap, QRectF(0, 0, 50, 50));
        // Copied before the list is cleared for the second draw.
        const QStringList bothDegenerate = capturedMessages;
        capturedMessages.clear();
        yMap.setPaintInterval(100, 0);
        item.draw(&p, xMap, yMap, QRectF(0, 0, 50, 50));
        // The old handler goes back before the comparisons: a failing QCOMPARE returns at once and
        // would leave the capturing handler installed for the tests that follow.
        qInstallMessageHandler(old);

        QCOMPARE(bothDegenerate, QStringList{"QPainter error: 33 rectangles are NULL"});
        QVERIFY(capturedMessages.isEmpty());
    }

    // Titles are not unique. Adding a second "A" succeeds, and find, update, hide and remove act
    // on the first match only; a title without a curve gives null or false.
    void trackingPlotTitles()
    {
        extendedTrackingPlot plot;
        const QVector<double> x{1, 2, 3, 4};
        const QVector<double> y{5, 6, 7, 8};
        QVERIFY(plot.addCurve("A", Qt::red, &x, &y, 2));
        QVERIFY(plot.addCurve("A", Qt::blue, &x, &y, 4));
        // Null buffers are accepted and give an empty curve, whatever the count says.
        QVERIFY(plot.addCurve("empty", Qt::green, nullptr, nullptr, 10));
        QCOMPARE(curveAt(plot, 2)->dataSize(), size_t(0));

        QCOMPARE(plot.findCurve("A"), curveAt(plot, 0));
        QCOMPARE(plot.findCurve("A")->pen().color(), QColor(Qt::red));
        QVERIFY(!plot.findCurve("B"));

        QVERIFY(plot.updateCurve("A", &x, &y, 3));
        QCOMPARE(curveAt(plot, 0)->dataSize(), size_t(3));
        QCOMPARE(curveAt(plot, 1)->dataSize(), size_t(4));
        // A count beyond the buffers reads no further than they reach.
        QVERIFY(plot.updateCurve("A", &x, &y, 1000));
        QCOMPARE(curveAt(plot, 0)->dataSize(), size_t(4));
        // Updating to zero points succeeds but logs this message. The expectation must be set
        // before the call, and the test fails if the message does not come.
        QTest::ignoreMessage(QtDebugMsg, "Curve empty");
        QVERIFY(plot.updateCurve("A", &x, &y, 0));
        QCOMPARE(curveAt(plot, 0)->dataSize(), size_t(0));
        QVERIFY(!plot.updateCurve("B", &x, &y, 2));

        QVERIFY(plot.setCurveVisible("A", false));
        QVERIFY(!curveAt(plot, 0)->isVisible());
        QVERIFY(curveAt(plot, 1)->isVisible());
        QVERIFY(!plot.setCurveVisible("B", false));

        QVERIFY(plot.removeCurve("A"));
        QCOMPARE(plot.itemList(QwtPlotItem::Rtti_PlotCurve).size(), 2);
        // With the first "A" gone, the title now finds the second one, the blue curve.
        QCOMPARE(plot.findCurve("A")->pen().color(), QColor(Qt::blue));
        QVERIFY(!plot.removeCurve("B"));

        plot.removeAllCurves();
        QVERIFY(plot.itemList(QwtPlotItem::Rtti_PlotCurve).isEmpty());
    }

    void trackingPlotMarkers()
    {
        extendedTrackingPlot plot;
        // A legend entry is an invisible marker that carries the legend attribute, while a real
        // marker is visible without it. Many points of one kind can so share a single legend line.
        QwtPlotMarker* legendOnly = plot.addLegendEntry(Qt::red, "E11", QwtSymbol::Triangle);
        QVERIFY(!legendOnly->isVisible());
        QVERIFY(legendOnly->testItemAttribute(QwtPlotItem::Legend));
        QCOMPARE(legendOnly->symbol()->size(), QSize(10, 10));
        for (const QPointF& at : {QPointF(0, 1), QPointF(1, 0)}) {
            QwtPlotMarker* m = plot.addMarker(at.x(), at.y(), Qt::blue, "S1", QwtSymbol::Rect);
            QVERIFY(m->isVisible());
            QVERIFY(!m->testItemAttribute(QwtPlotItem::Legend));
            QCOMPARE(m->value(), at);
            QCOMPARE(m->symbol()->brush().color(), QColor(Qt::blue));
        }
        plot.addMarker(3, 3, Qt::blue, "S2", QwtSymbol::Rect);

        // The result is the number of markers removed, so a repeated call gives 0.
        QCOMPARE(plot.removeMarkersByTitle("S1"), 2);
        QCOMPARE(plot.removeMarkersByTitle("S1"), 0);
        // Left are the legend-only marker E11 and the marker S2. removeAllMarkers then takes both,
        // legend entries included.
        QCOMPARE(plot.itemList(QwtPlotItem::Rtti_PlotMarker).size(), 2);
        plot.removeAllMarkers();
        QVERIFY(plot.itemList(QwtPlotItem::Rtti_PlotMarker).isEmpty());
        // The grid and the legend stay.
        QVERIFY(plot.legendItem->plot() == &plot);
    }

    // The legend shows every entry whole inside the canvas: in one column where the canvas
    // is tall enough for it, else in more columns.
    void legendFitsTheCanvas_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("oneColumn");
        QTest::newRow("tall") << 700 << true;
        QTest::newRow("short") << 300 << false;
        QTest::newRow("shorter") << 180 << false;
    }
    void legendFitsTheCanvas()
    {
        QFETCH(int, height);
        QFETCH(bool, oneColumn);
        extendedTrackingPlot plot;
        // Thirteen event types and two curves make fifteen entries, which have to break into
        // columns on the lower canvases.
        const QStringList types{"E11", "E12", "E13", "E21", "E22", "E23", "E31",
                                "E32", "E33", "NOTANEVENT", "E_PE", "SNAP", "E_ON"};
        for (const QString& t : types)
            plot.addLegendEntry(Qt::black, t, QwtSymbol::Rect);
        const QVector<double> x{1, 2}, y{1, 2};
        plot.addCurve("KX507-1325-E-105", Qt::blue, &x, &y, 2);
        plot.addCurve("KX507-1325-E-106", Qt::red, &x, &y, 2);
        plot.resize(900, height);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.replot();

        QSet<int> columns;
        // Retried while events are processed, as the legend may settle only after the window is
        // shown. The call also fills the set of columns compared below.
        QTRY_VERIFY2(legendEntriesOutOfSight(plot, nullptr, &columns).isEmpty(),
                     qPrintable(legendEntriesOutOfSight(plot).join(QStringLiteral("; "))));
        // Only one column against several is checked; the exact number for a short canvas is left
        // open.
        QCOMPARE(columns.size() == 1, oneColumn);
    }

    // A row that breaks into lines where it is narrower than one line: every button keeps
    // its size hint, nothing overlaps, the widget below moves down. In a tool bar (a button,
    // a spacer, a group of buttons) the group stays at the right edge on whatever line.
    void wrappingRow_data()
    {
        QTest::addColumn<bool>("toolBar");
        QTest::addColumn<int>("room"); // less than one line needs by that much; < 0: more
        QTest::addColumn<int>("lines");
        QTest::newRow("tool bar, one line") << true << -50 << 1;
        QTest::newRow("tool bar, two lines") << true << 10 << 2;
        QTest::newRow("buttons, one line") << false << -50 << 1;
        QTest::newRow("buttons, two lines") << false << 10 << 2;
        // 1000 less than one line falls below the widest button, so the width is held at that
        // button and each one gets its own line.
        QTest::newRow("buttons, a line each") << false << 1000 << 4;
    }
    void wrappingRow()
    {
        QFETCH(bool, toolBar);
        QFETCH(int, room);
        QFETCH(int, lines);
        QWidget w;
        auto* column = new QVBoxLayout(&w);
        auto* box = new QHBoxLayout;
        column->addLayout(box);
        auto* group = toolBar ? new QHBoxLayout : nullptr;
        QList<QPushButton*> buttons;
        // In the tool bar case the first button goes straight into the row and the other three
        // into the group, which wraps as one item. That is why the tool bar rows expect two lines
        // at most.
        for (const char* text : {"Value type selector", "Auto Scale", "Zoom to the run", "Pan"}) {
            buttons << new QPushButton(QString::fromLatin1(text));
            if (toolBar && buttons.size() > 1)
                group->addWidget(buttons.last());
            else
                box->addWidget(buttons.last());
        }
        if (toolBar) {
            box->addStretch();
            box->addLayout(group);
        }
        // A hidden button stays an item of the row but must take no room: it is counted in
        // row->count() and left out of the width sums below.
        auto* hidden = new QPushButton(QStringLiteral("Hidden"));
        box->addWidget(hidden);
        hidden->hide();
        auto* below = new QLabel(QStringLiteral("Below"));
        column->addWidget(below, 1);
        wrappingRowLayout* row = wrappingRowLayout::replace(box);
        // The new row has to take the old box's place in the column, above the label.
        QCOMPARE(column->indexOf(row), 0);
        // Tool bar: button, spacer, group and hidden button make 4. Otherwise four buttons and the
        // hidden one make 5.
        QCOMPARE(row->count(), toolBar ? 4 : 5);

        const int gap = row->spacing();
        const QMargins m = column->contentsMargins();
        const int margins = m.left() + m.right();
        // Starts at minus one gap because each button adds its width and a gap, while four buttons
        // have only three gaps between them.
        int oneLine = -gap;
        int widest = 0;
        for (QPushButton* b : buttons) {
            oneLine += b->sizeHint().width() + gap;
            widest = qMax(widest, b->sizeHint().width());
        }
        if (toolBar)
            widest = qMax(widest, group->sizeHint().width());
        // The row needs room for its widest item; measured for the room it wants, one line.
        QCOMPARE(w.minimumSizeHint().width(), widest + margins);
        row->setLeastWidthOneLine(true);
        QCOMPARE(w.minimumSizeHint().width(), oneLine + margins);
        // Switched back before the resize, since a minimum width of one line would keep the window
        // from becoming narrow enough to wrap.
        row->setLeastWidthOneLine(false);

        // Margins are added because room is counted inside them: room 10 leaves the row 10 pixels
        // short, room -50 leaves 50 to spare.
        w.resize(qMax(oneLine - room, widest) + margins, 400);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY2(layouttest::overlappingControls(&w).isEmpty(),
                     qPrintable(layouttest::overlappingControls(&w).join(QStringLiteral("; "))));
        QSet<int> tops;
        for (QPushButton* b : buttons) {
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            QVERIFY(b->geometry().bottom() < below->y());
            // Buttons on one line share their y, so the number of distinct values is the number of
            // lines. Those in the group can be compared too, as a layout does not become the
            // parent of its widgets.
            tops.insert(b->y());
        }
        QCOMPARE(tops.size(), lines);
        if (toolBar) {
            QCOMPARE(buttons[0]->x(), m.left());
            // QRect::right() is x + width - 1, hence the extra 1. The position holds on whichever
            // line the group lands.
            QCOMPARE(buttons[3]->geometry().right(), w.width() - m.right() - 1);
        }
    }

    void trackingPlotRangeUs_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<quint64>("startUs");
        QTest::addColumn<quint64>("endUs");
        // Scale values are milliseconds, cut to whole ones before the conversion: 1234.9 becomes
        // 1234 and then 1234000 us, not 1234900.
        QTest::newRow("fraction dropped") << 1234.9 << 5000.0 << quint64(1234000) << quint64(5000000);
        QTest::newRow("epoch ms") << 1700000000123.75 << 1700000000200.0
                                  << quint64(1700000000123000) << quint64(1700000000200000);
        // The results are unsigned, so a negative bound must give 0 instead of wrapping to a huge
        // value.
        QTest::newRow("negative clamped") << -2500.0 << -10.0 << quint64(0) << quint64(0);
    }
    void trackingPlotRangeUs()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        extendedTrackingPlot plot;
        plot.setAxisScale(QwtPlot::xBottom, lo, hi);
        // setAxisScale only stores the new bounds; updateAxes applies them to the scale without
        // waiting for a replot.
        plot.updateAxes();
        QTEST(plot.xStartUs(), "startUs");
        QTEST(plot.xEndUs(), "endUs");
    }

    void trackingPlotMouseMoved()
    {
        extendedTrackingPlot plot;
        plot.resize(400, 300);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QSignalSpy spy(&plot, SIGNAL(mouseMoved(QPointF)));
        const QPoint canvasPoint(40, 30);
        // The event goes to the plot in plot coordinates, but the signal must report the point
        // relative to the canvas, so (40, 30) is expected back.
        const QPoint at = plot.canvas()->mapTo(&plot, canvasPoint);

        // Tracking off: not even a drag is reported.
        QMouseEvent drag(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // An event sent directly arrives even with tracking off, so the silence has to come from
        // the plot's own handling.
        QApplication::sendEvent(&plot, &drag);
        QCOMPARE(spy.count(), 0);

        plot.setMouseTracking(true);
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toPointF(), QPointF(canvasPoint));
    }

    void zoomerMinimumSize_data()
    {
        QTest::addColumn<double>("scaleWidth");
        QTest::addColumn<bool>("atMinimum");
        // On a canvas under 400 pixels wide, a 3 pixel drag over 0.02 ms spans about 0.0002 ms,
        // far below 0.005, so the zoom is widened to that floor. Over 10000 the same drag already
        // spans more than 0.005.
        QTest::newRow("0.02 ms wide: 0.005 floor") << 0.02 << true;
        QTest::newRow("10000 wide: pixel floor only") << 10000.0 << false;
    }
    void zoomerMinimumSize()
    {
        QFETCH(double, scaleWidth);
        QFETCH(bool, atMinimum);
        QwtPlot plot;
        plot.resize(400, 300);
        plot.setAxisScale(QwtPlot::xBottom, 0, scaleWidth);
        plot.setAxisScale(QwtPlot::yLeft, 0, scaleWidth);
        dateZoomer zoomer(plot.canvas());
        QCOMPARE(zoomer.rubberBandPen().color(), QColor(Qt::darkGreen));
        QVERIFY(zoomer.trackerTextF(QPointF(1, 1)).isEmpty());
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.replot();
        // The base is taken after the replot, when the scales are final. It is entry 0 of the zoom
        // stack, so a completed zoom moves the index to 1.
        zoomer.setZoomBase();

        QWidget* canvas = plot.canvas();
        const QPoint from(100, 100);
        const QPoint to(103, 103);
        // The middle between pixels 100 and 103, converted before the drag because the zoom
        // changes the canvas map.
        const double centreX = plot.canvasMap(QwtPlot::xBottom).invTransform(101.5);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);

        QCOMPARE(zoomer.zoomRectIndex(), 1u);
        const QRectF r = zoomer.zoomRect();
        if (atMinimum) {
            QVERIFY(qAbs(r.width() - 0.005) < 1e-9);
            QVERIFY(qAbs(r.height() - 0.005) < 1e-9);
            // The rectangle must grow around the middle of the drag and not from a corner; the
            // tolerance is a tenth of the minimum width.
            QVERIFY(qAbs(r.center().x() - centreX) < 0.0005);
        } else {
            QVERIFY(r.width() > 0.005);
            // The upper bound shows that the small drag really zoomed in, to less than a tenth of
            // the scale.
            QVERIFY(r.width() < scaleWidth / 10);
        }
    }
};

// The test class is declared in a source file, so its generated moc code has to be included after
// it.
QTEST_MAIN(tst_plotparts)
#include "tst_plotparts.moc"
