/*
 * Adapts the Qwt zoomer: its tracker stays on but returns empty text, and zoom size has a floor.
 */
#include "dateZoomer.h"

#include <QPen>

dateZoomer::dateZoomer(QWidget* canvas) : QwtPlotZoomer(canvas, true)
{
    setRubberBandPen(QPen(Qt::darkGreen));
    setTrackerMode(QwtPicker::AlwaysOn);
}

QwtText dateZoomer::trackerTextF(const QPointF&) const
{
    return QwtText();
}

QSizeF dateZoomer::minZoomSize() const
{
    return QSizeF(0.005, 0.005);
}
