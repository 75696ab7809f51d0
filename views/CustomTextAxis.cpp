/*
 * Turns a tick value into the label at its rounded index, or an empty text outside the list.
 */
#include "CustomTextAxis.h"

#include <QtGlobal>

CustomTextAxis::CustomTextAxis(const QStringList& labels) : labels(labels)
{
}

QwtText CustomTextAxis::label(double v) const
{
    const int i = qRound(v);
    if (i >= 0 && i < labels.size())
        return QwtText(labels.at(i));
    return QwtText();
}
