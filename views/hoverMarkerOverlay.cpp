/*
 * Paints one marker on a widget lying over the plot canvas. setMarker() stores the marker and
 * requests an update; drawOverlay() and maskHint() then both take its place from position(), so
 * the symbol and its mask agree.
 */
#include "hoverMarkerOverlay.h"

#include <QPainter>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_scale_map.h>
#include <qwt_symbol.h>

// The canvas is the parent, so the overlay is destroyed with it.
hoverMarkerOverlay::hoverMarkerOverlay(QwtPlot* plot) : QwtWidgetOverlay(plot->canvas()), plot(plot)
{
    setObjectName(QStringLiteral("hoverMarkerOverlay"));
    setMaskMode(QwtWidgetOverlay::MaskHint);
    hide();
}

void hoverMarkerOverlay::setMarker(const hoverMarkerItem* marker)
{
    // Just the pointer is kept: pass null before the marker is deleted.
    shown = marker;
    setVisible(marker != nullptr);
    updateOverlay();
}

bool hoverMarkerOverlay::position(QPointF* at) const
{
    // A marker detached from its plot counts as none, and *at is then left untouched.
    if (!shown || !shown->symbol() || !shown->plot())
        return false;
    *at = QPointF(plot->canvasMap(shown->xAxis()).transform(shown->xValue()),
                  plot->canvasMap(shown->yAxis()).transform(shown->yValue()));
    return true;
}

void hoverMarkerOverlay::drawOverlay(QPainter* painter) const
{
    QPointF at;
    if (position(&at))
        shown->symbol()->drawSymbol(painter, at);
}

QRegion hoverMarkerOverlay::maskHint() const
{
    QPointF at;
    if (!position(&at))
        return QRegion();
    // A pixel of margin for the pen and antialiasing.
    return QRegion(shown->symbol()->boundingRect().translated(at.toPoint()).adjusted(-2, -2, 2, 2));
}
