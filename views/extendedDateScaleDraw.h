#ifndef EXTENDEDDATESCALEDRAW_H
#define EXTENDEDDATESCALEDRAW_H

#include <QString>
#include <qwt_date_scale_draw.h>

// Tick labels of the time plot's x axis; how they read depends on the plot's display mode
// (0 live, 1 runs, 2 events: dates; 3 runs overlay, 4 events overlay: time since the item start).
class extendedDateScaleDraw : public QwtDateScaleDraw
{
public:
    explicit extendedDateScaleDraw(Qt::TimeSpec spec = Qt::LocalTime);

    void setMode(int mode);
    QwtText label(double v) const override;

    QString recordedLabel(double v) const;
    QString overlayRunLabel(double v) const;

    qint16 mode;

private:
    QwtDate::IntervalType currentIntervalType() const;
};

#endif // EXTENDEDDATESCALEDRAW_H
