#ifndef EXTENDEDDATESCALEENGINE_H
#define EXTENDEDDATESCALEENGINE_H

#include <qwt_date_scale_engine.h>

// Date scale engine of the time plot: divides ranges below one millisecond too, and never
// asks the base engine for a division without minor steps (which can hang on a
// daylight-saving change in local time).
class extendedDateScaleEngine : public QwtDateScaleEngine
{
public:
    explicit extendedDateScaleEngine(Qt::TimeSpec spec = Qt::LocalTime);

    QwtScaleDiv divideScale(double x1, double x2, int maxMajorSteps, int maxMinorSteps,
                            double stepSize = 0.0) const override;
};

#endif // EXTENDEDDATESCALEENGINE_H
