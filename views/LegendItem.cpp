#include "LegendItem.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QRectF>

LegendItem::LegendItem()
{
    setRenderHint(QwtPlotItem::RenderAntialiased);

    const QColor textColor(Qt::white);
    setTextPen(QPen(textColor));
    setBorderPen(QPen(textColor));

    QColor background(Qt::gray);
    background.setAlpha(200);
    setBackgroundBrush(QBrush(background, Qt::SolidPattern));

    setMaxColumns(1);
    setAlignment(Qt::AlignRight | Qt::AlignTop);
    setBackgroundMode(QwtPlotLegendItem::ItemBackground);

    setBorderRadius(4.0);
    setMargin(0);
    setSpacing(0);
    setItemMargin(3);

    QFont f = font();
    f.setPointSize(8);
    setFont(f);
}

void LegendItem::draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
                      const QRectF& canvasRect) const
{
    // The columns follow the canvas, whose height changes with the window and the font.
    const_cast<LegendItem*>(this)->fitColumns(canvasRect);
    QwtPlotLegendItem::draw(painter, xMap, yMap, canvasRect);
}

void LegendItem::fitColumns(const QRectF& canvasRect)
{
    // Changing the columns only marks the item changed; the plot does not replot on its own.
    const int entries = plotItems().size();
    const QSizeF room = canvasRect.size() - QSizeF(2 * borderDistance(), 2 * borderDistance());
    const auto sizeWith = [this, &canvasRect](int columns) {
        setMaxColumns(uint(columns));
        return QwtPlotLegendItem::geometry(canvasRect).size();
    };
    // The fewest columns whose height fits (more columns, fewer rows).
    int low = 1;
    int high = qMax(1, entries);
    while (low < high) {
        const int middle = (low + high) / 2;
        if (sizeWith(middle).height() <= room.height())
            high = middle;
        else
            low = middle + 1;
    }
    // Too wide for the canvas: as many columns as fit across.
    if (low > 1 && sizeWith(low).width() > room.width()) {
        int fit = 1;
        high = low;
        low = 1;
        while (low <= high) {
            const int middle = (low + high) / 2;
            if (sizeWith(middle).width() <= room.width()) {
                fit = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        low = fit;
    }
    setMaxColumns(uint(low));
}
