#ifndef LEGENDITEM_H
#define LEGENDITEM_H

#include <qwt_plot_legenditem.h>

// The legend drawn inside the time plot's canvas at the top right, in one column where the
// canvas is tall enough, else in as few columns as show every entry whole.
class LegendItem : public QwtPlotLegendItem
{
public:
    LegendItem();

    void draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
              const QRectF& canvasRect) const override;

private:
    void fitColumns(const QRectF& canvasRect);
};

#endif // LEGENDITEM_H
