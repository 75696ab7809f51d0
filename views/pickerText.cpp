/*
 * Builds tracker text whose frame and fill share one given colour.
 */
#include "pickerText.h"

#include <QBrush>
#include <QPen>

namespace pickerText {

QwtText styled(const QString& text, const QColor& color, double borderRadius)
{
    QwtText t(text);
    t.setColor(Qt::white);
    t.setBorderPen(QPen(color));
    t.setBorderRadius(borderRadius);
    // Works on a copy, so the border keeps the given colour's own alpha while the fill becomes
    // translucent.
    QColor background = color;
    background.setAlpha(170);
    t.setBackgroundBrush(QBrush(background, Qt::SolidPattern));
    return t;
}

} // namespace pickerText
