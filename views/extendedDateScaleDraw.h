#ifndef EXTENDEDDATESCALEDRAW_H
#define EXTENDEDDATESCALEDRAW_H

#include <QString>
#include <qwt_date_scale_draw.h>
#include <qwt_scale_div.h>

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

protected:
    // The base class works it out again for every tick label, from every tick;
    // the answer is kept for the division (and time zone) it was made for.
    QwtDate::IntervalType intervalType(const QwtScaleDiv& div) const override;

private:
    QwtDate::IntervalType currentIntervalType() const;

    mutable bool intervalKnown = false;
    mutable QwtScaleDiv intervalDiv;
    mutable Qt::TimeSpec intervalSpec = Qt::LocalTime;
    mutable int intervalOffset = 0;
    mutable QwtDate::IntervalType interval = QwtDate::Millisecond;
};

#endif // EXTENDEDDATESCALEDRAW_H
