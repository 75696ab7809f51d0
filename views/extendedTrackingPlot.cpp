/*
 * Keeps the curves and markers of a Qwt plot and finds them again by title, so callers need not
 * hold pointers to them. Items are created on the heap and attached, after which the plot owns
 * them; deleting one detaches it. findCurve() is the shared lookup behind updating, hiding and
 * removing a curve, while all markers added here pass through attachMarker(). No method calls
 * replot(), so with Qwt's auto replot off, its default, changes to the canvas show at the caller's
 * next replot().
 */
#include "extendedTrackingPlot.h"

#include "LegendItem.h"

#include <QBrush>
#include <QDebug>
#include <QMouseEvent>
#include <QPen>
#include <QtMath>
#include <limits>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_div.h>

namespace {

// Milliseconds (a scale bound) to microseconds. Negative, NaN and out-of-range bounds are
// clamped instead of converted, which would be undefined.
quint64 msBoundToUs(double ms)
{
    // The largest millisecond count whose product with 1000 still fits into 64 bits.
    constexpr quint64 maxMs = std::numeric_limits<quint64>::max() / 1000;
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // up as 0.
    if (!(ms > 0.0))
        return 0;
    if (ms >= static_cast<double>(maxMs))
        return maxMs * 1000;
    // The fraction is cut before scaling, so 1234.9 ms gives 1234000 us, not 1234900.
    const quint64 whole = static_cast<quint64>(ms);
    return static_cast<quint64>(static_cast<double>(whole) * 1000.0);
}

// The number of points that can be read from both buffers.
int usableCount(const QVector<double>* x, const QVector<double>* y, int count)
{
    // The shortest of the three wins: count 10 with 8 x values and 5 y values gives 5. A negative
    // count gives 0.
    return qMax(0, qMin(count, qMin(x->size(), y->size())));
}

} // namespace

extendedTrackingPlot::extendedTrackingPlot(QWidget* parent) : QwtPlot(parent)
{
    setCanvasBackground(QBrush(Qt::white));

    QwtPlotGrid* grid = new QwtPlotGrid();
    grid->enableXMin(true);
    grid->enableYMin(true);
    grid->setMajorPen(QPen(QBrush(QColor(220, 220, 220, 255)), 0, Qt::DotLine, Qt::SquareCap,
                           Qt::BevelJoin));
    grid->setMinorPen(QPen(QColor(240, 240, 240, 255)));
    grid->attach(this);

    legendItem = new LegendItem();
    legendItem->attach(this);

    // mouseMoveEvent() tests this attribute, so mouseMoved() stays silent until tracking is
    // switched on for the plot.
    setAttribute(Qt::WA_MouseTracking, false);
    setCursor(Qt::ArrowCursor);
    canvas()->setCursor(Qt::ArrowCursor);
}

extendedTrackingPlot::~extendedTrackingPlot() = default;

quint64 extendedTrackingPlot::xStartUs() const
{
    return msBoundToUs(axisScaleDiv(QwtPlot::xBottom).lowerBound());
}

quint64 extendedTrackingPlot::xEndUs() const
{
    return msBoundToUs(axisScaleDiv(QwtPlot::xBottom).upperBound());
}

// Titles are not checked for duplicates. With two curves of one title, the lookups reach just the
// first that itemList() returns.
bool extendedTrackingPlot::addCurve(const QString& title, const QColor& color,
                                    const QVector<double>* x, const QVector<double>* y, int count)
{
    QwtPlotCurve* curve = new QwtPlotCurve(title);
    curve->setPen(QPen(color));
    // setSamples() copies the values, so the vectors may change or go afterwards. Without both
    // vectors an empty curve is still attached, which updateCurve() can fill later under its
    // title.
    if (x && y)
        curve->setSamples(x->constData(), y->constData(), usableCount(x, y, count));
    else
        curve->setRawSamples(nullptr, nullptr, 0);
    curve->attach(this);
    return true;
}

QwtPlotMarker* extendedTrackingPlot::addMarker(double x, double y, const QColor& color,
                                               const QString& title, QwtSymbol::Style style)
{
    return attachMarker(new QwtPlotMarker(), x, y, color, title, style);
}

// The point (0, 0) is reserved: it turns the marker into a hidden legend entry, which is how
// addLegendEntry() works. A data point at exactly that position is therefore not drawn. The marker
// takes ownership of the symbol and the plot that of the marker, so the returned pointer ends with
// the marker's removal.
QwtPlotMarker* extendedTrackingPlot::attachMarker(QwtPlotMarker* marker, double x, double y,
                                                  const QColor& color, const QString& title,
                                                  QwtSymbol::Style style)
{
    marker->setLineStyle(QwtPlotMarker::NoLine);
    QwtSymbol* symbol = new QwtSymbol(style);
    if (x == 0.0 && y == 0.0) {
        // A legend entry only: not drawn on the canvas.
        marker->setVisible(false);
        marker->setItemAttribute(QwtPlotItem::Legend, true);
    }
    symbol->setBrush(QBrush(color, Qt::SolidPattern));
    symbol->setPen(QPen(color));
    symbol->setSize(10, 10);
    marker->setTitle(title);
    marker->setSymbol(symbol);
    marker->setValue(x, y);
    marker->attach(this);
    return marker;
}

QwtPlotMarker* extendedTrackingPlot::addLegendEntry(const QColor& color, const QString& title,
                                                    QwtSymbol::Style style)
{
    return addMarker(0.0, 0.0, color, title, style);
}

int extendedTrackingPlot::removeMarkersByTitle(const QString& title)
{
    // QwtText equality also compares font, colour and other attributes, so a plain key matches
    // titles that were set as plain text.
    const QwtText key(title);
    int removed = 0;
    // itemList() returns a copy, so deleting while walking it is safe.
    const QwtPlotItemList markers = itemList(QwtPlotItem::Rtti_PlotMarker);
    for (QwtPlotItem* item : markers) {
        // Goes on after a match, so all markers sharing the title are removed, legend-only entries
        // included.
        if (item->title() == key) {
            delete item;
            ++removed;
        }
    }
    return removed;
}

QwtPlotCurve* extendedTrackingPlot::findCurve(const QString& title) const
{
    const QwtText key(title);
    const QwtPlotItemList curves = itemList(QwtPlotItem::Rtti_PlotCurve);
    for (QwtPlotItem* item : curves) {
        if (item->title() == key)
            return static_cast<QwtPlotCurve*>(item);
    }
    return nullptr;
}

bool extendedTrackingPlot::updateCurve(const QString& title, const QVector<double>* x,
                                       const QVector<double>* y, int count)
{
    QwtPlotCurve* curve = findCurve(title);
    if (!curve)
        return false;
    // A count of 0 is just logged; the curve is then emptied below and stays attached.
    if (count == 0)
        qDebug() << "Curve empty";
    if (x && y)
        curve->setSamples(x->constData(), y->constData(), usableCount(x, y, count));
    else
        curve->setSamples(nullptr, nullptr, 0);
    return true;
}

// Hiding keeps the curve attached with its samples, so it can be shown again without new data.
// Returns false when no curve has the title.
bool extendedTrackingPlot::setCurveVisible(const QString& title, bool visible)
{
    QwtPlotCurve* curve = findCurve(title);
    if (!curve)
        return false;
    curve->setVisible(visible);
    // A curve that is not drawn has no place in the legend. The item tells the plot only
    // when it enters the legend, so the plot is told here.
    curve->setItemAttribute(QwtPlotItem::Legend, visible);
    updateLegend(curve);
    return true;
}

bool extendedTrackingPlot::removeCurve(const QString& title)
{
    QwtPlotCurve* curve = findCurve(title);
    if (!curve)
        return false;
    delete curve;
    return true;
}

void extendedTrackingPlot::removeAllMarkers()
{
    // The second argument deletes the items as well as detaching them. Legend-only entries and an
    // attached hoverMarkerItem are markers too, so pointers to them must be dropped first.
    detachItems(QwtPlotItem::Rtti_PlotMarker, true);
}

void extendedTrackingPlot::removeAllCurves()
{
    detachItems(QwtPlotItem::Rtti_PlotCurve, true);
}

void extendedTrackingPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (testAttribute(Qt::WA_MouseTracking)) {
        const QPoint pos = event->localPos().toPoint();
        // The event is in plot coordinates. With the canvas at (50, 10), a move at (60, 30) is
        // reported as (10, 20); left of or above the canvas the values are negative.
        emit mouseMoved(QPointF(canvas()->mapFrom(this, pos)));
    }
    QWidget::mouseMoveEvent(event);
}
