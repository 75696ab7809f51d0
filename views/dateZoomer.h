#ifndef DATEZOOMER_H
#define DATEZOOMER_H

#include <qwt_plot_zoomer.h>

// Rubber-band zoomer of the time plot: dark green band, no tracker text, and no zoom
// below 0.005 x 0.005 plot units (5 microseconds on the time axis).
class dateZoomer : public QwtPlotZoomer
{
    Q_OBJECT

public:
    explicit dateZoomer(QWidget* canvas);

    QwtText trackerTextF(const QPointF& pos) const override;
    QSizeF minZoomSize() const override;
};

#endif // DATEZOOMER_H
