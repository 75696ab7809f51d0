/*
 * Lets the user drag out a range and shows the x value under the cursor. The drag machine collects
 * the points, and drawRubberBand() turns the first and last of them into lines when the user
 * rubber band is set.
 */
#include "rangePicker.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <qwt_painter.h>
#include <qwt_picker_machine.h>

rangePicker::rangePicker(int xAxis, int yAxis, QwtPicker::RubberBand rubberBand,
                         QwtPicker::DisplayMode trackerMode, QWidget* canvas)
    : QwtPlotPicker(xAxis, yAxis, rubberBand, trackerMode, canvas)
{
    setStateMachine(new QwtPickerDragRectMachine());
    setRubberBandPen(QPen(Qt::darkBlue));
}

QwtText rangePicker::trackerTextF(const QPointF& pos) const
{
    // The position is in axis units; y is left out even if the rubber band spans values.
    return QwtText(QString::asprintf("%.4f", pos.x()));
}

void rangePicker::drawRubberBand(QPainter* painter) const
{
    if (rubberBand() != QwtPicker::UserRubberBand) {
        QwtPicker::drawRubberBand(painter);
        return;
    }
    // These points are widget pixels, not axis values, and there are none before a drag begins.
    const QPolygon points = pickedPoints();
    if (points.isEmpty())
        return;
    // Lines reach at least 1000 px down, and the full height on taller canvases.
    const double bottom = qMax(1000.0, pickArea().boundingRect().bottom());
    // The drag may run leftwards, making first greater than last; each line is drawn on its own,
    // so the order does not matter.
    const double first = points.first().x();
    const double last = points.last().x();
    QwtPainter::drawLine(painter, first, bottom, first, 0.0);
    QwtPainter::drawLine(painter, last, bottom, last, 0.0);
}
