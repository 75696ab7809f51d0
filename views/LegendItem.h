#ifndef LEGENDITEM_H
#define LEGENDITEM_H

#include <qwt_plot_legenditem.h>

// The legend drawn inside the time plot's canvas, one entry per row at the top right.
class LegendItem : public QwtPlotLegendItem
{
public:
    LegendItem();
};

#endif // LEGENDITEM_H
