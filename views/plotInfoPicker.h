#ifndef PLOTINFOPICKER_H
#define PLOTINFOPICKER_H

#include "DataTransaction.h"

#include <QString>
#include <qwt_plot_picker.h>

// Hover information of the time plot: value, unit, time and event type of the hovered marker.
class plotInfoPicker : public QwtPlotPicker
{
    Q_OBJECT

public:
    explicit plotInfoPicker(QWidget* canvas);

    QwtText trackerTextF(const QPointF& pos) const override;

    double yValue;
    double xValue;
    QString eventName;
    eCorvaneValueType currentValue;

public slots:
    void setInfo(double x, double y, QString eventName, eCorvaneValueType currentValue);
};

#endif // PLOTINFOPICKER_H
