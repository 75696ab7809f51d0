#ifndef LEGENDTESTUTIL_H
#define LEGENDTESTUTIL_H

#include "LegendItem.h"
#include "extendedTrackingPlot.h"

#include <QRect>
#include <QSet>
#include <QStringList>
#include <qwt_plot_canvas.h>

// The entries of the plot's legend not shown whole inside its canvas, and the items that
// belong in the legend with other than one entry. Counts the entries in `entries` and
// gathers their left edges (the legend's columns) in `columns`, when given.
inline QStringList legendEntriesOutOfSight(extendedTrackingPlot &plot, int *entries = nullptr,
                                           QSet<int> *columns = nullptr)
{
    QStringList out;
    if (entries)
        *entries = 0;
    if (columns)
        columns->clear();
    const QRect canvas = plot.canvas()->contentsRect();
    for (QwtPlotItem *item : plot.itemList()) {
        if (!item->testItemAttribute(QwtPlotItem::Legend))
            continue;
        const QList<QRect> rects = plot.legendItem->legendGeometries(item);
        if (rects.size() != 1)
            out << QStringLiteral("%1: %2 entries").arg(item->title().text()).arg(rects.size());
        for (const QRect &r : rects) {
            if (entries)
                ++*entries;
            if (columns)
                columns->insert(r.x());
            if (!canvas.contains(r))
                out << QStringLiteral("%1: at %2, %3 (%4 x %5) in %6 x %7")
                           .arg(item->title().text())
                           .arg(r.x())
                           .arg(r.y())
                           .arg(r.width())
                           .arg(r.height())
                           .arg(canvas.width())
                           .arg(canvas.height());
        }
    }
    return out;
}

#endif
