#include "LegendItem.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>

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
