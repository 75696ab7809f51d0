#ifndef HOVERMARKEROVERLAY_H
#define HOVERMARKEROVERLAY_H

#include <qwt_plot_marker.h>
#include <qwt_widget_overlay.h>

class QwtPlot;

// The hover-information marker: an item of the plot like any marker (title, value, symbol),
// but painted by a hoverMarkerOverlay above the canvas instead of by the plot, so that moving
// it repaints the few pixels it leaves and enters, not the whole plot.
class hoverMarkerItem : public QwtPlotMarker
{
public:
    using QwtPlotMarker::QwtPlotMarker;

    void draw(QPainter*, const QwtScaleMap&, const QwtScaleMap&, const QRectF&) const override {}
};

// Paints the hover marker of a plot above its canvas; the canvas below is restored from its
// backing store. updateOverlay() after the marker moved or went.
class hoverMarkerOverlay : public QwtWidgetOverlay
{
public:
    explicit hoverMarkerOverlay(QwtPlot* plot);

    // The marker to paint (null: none), painted at once.
    void setMarker(const hoverMarkerItem* marker);

protected:
    void drawOverlay(QPainter* painter) const override;
    QRegion maskHint() const override;

private:
    // The marker's position on the canvas; false without a marker.
    bool position(QPointF* at) const;

    QwtPlot* plot;
    const hoverMarkerItem* shown = nullptr;
};

#endif // HOVERMARKEROVERLAY_H
