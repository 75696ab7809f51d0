#ifndef PICKERTEXT_H
#define PICKERTEXT_H

#include <QColor>
#include <QString>
#include <qwt_text.h>

namespace pickerText {

// White tracker text framed and filled (alpha 170) in the given colour.
QwtText styled(const QString& text, const QColor& color, double borderRadius);

} // namespace pickerText

#endif // PICKERTEXT_H
