/*
 * Paints a backdrop of unit-wide columns centred on whole x values, from the top of the canvas
 * rectangle to y = 0.
 */
#include "barchartBackgroundColumns.h"

#include <QColor>
#include <QDebug>
#include <QPainter>
#include <qwt_scale_map.h>

barchartBackgroundColumns::barchartBackgroundColumns() : QwtPlotItem(QwtText())
{
}

int barchartBackgroundColumns::rtti() const
{
    return QwtPlotItem::Rtti_PlotUserItem;
}

void barchartBackgroundColumns::draw(QPainter* painter, const QwtScaleMap& xMap,
                                     const QwtScaleMap& yMap, const QRectF& canvasRect) const
{
    const QColor evenColor = QColor(Qt::lightGray).lighter(120);
    const QColor oddColor = QColor(Qt::white).darker(103);

    QRectF r = canvasRect;
    int nullRects = 0;
    // Column 3 spans x 2.5 to 3.5 and takes oddColor. In C++ -1 % 2 is -1, so the parity test
    // compares with 0, not 1.
    for (int i = -1; i < 32; ++i) {
        r.setLeft(xMap.transform(i - 0.5));
        r.setRight(xMap.transform(i + 0.5));
        r.setBottom(yMap.transform(0.0));
        // A rectangle is skipped and counted only when both its width and height are zero.
        if (r.width() != 0.0 || r.height() != 0.0)
            painter->fillRect(r, (i % 2 != 0) ? oddColor : evenColor);
        else
            ++nullRects;
    }
    if (nullRects != 0)
        qDebug().noquote() << QStringLiteral("QPainter error: ") + QString::number(nullRects)
                                  + QStringLiteral(" rectangles are NULL");
}
