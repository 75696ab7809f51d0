#ifndef BARCHARTBACKGROUNDCOLUMNS_H
#define BARCHARTBACKGROUNDCOLUMNS_H

#include <qwt_plot_item.h>

// Alternating light columns behind the bar groups at x = -1 ... 31.
class barchartBackgroundColumns : public QwtPlotItem
{
public:
    barchartBackgroundColumns();

    int rtti() const override;
    void draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
              const QRectF& canvasRect) const override;
};

#endif // BARCHARTBACKGROUNDCOLUMNS_H
