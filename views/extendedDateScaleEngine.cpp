#include "extendedDateScaleEngine.h"

#include <QtMath>
#include <qwt_scale_div.h>

extendedDateScaleEngine::extendedDateScaleEngine(Qt::TimeSpec spec) : QwtDateScaleEngine(spec)
{
}

QwtScaleDiv extendedDateScaleEngine::divideScale(double x1, double x2, int maxMajorSteps,
                                                 int maxMinorSteps, double stepSize) const
{
    if (x1 == x2)
        return QwtScaleDiv();

    const double lo = qMin(x1, x2);
    const double hi = qMax(x1, x2);

    if (toDateTime(lo) == toDateTime(hi)) {
        // Both ends fall into the same millisecond: a plain decimal division.
        int majorSteps = qMax(1, maxMajorSteps);
        const double step = qAbs(stepSize);
        if (step > 0.0)
            majorSteps = qCeil((hi - lo) / step);
        QwtScaleDiv div = QwtLinearScaleEngine::divideScale(lo, hi, majorSteps, maxMinorSteps, step);
        if (x1 > x2)
            div.invert();
        return div;
    }

    if (maxMinorSteps <= 1) {
        // Major ticks do not depend on the minor step count; ask with minors and drop them.
        QwtScaleDiv div = QwtDateScaleEngine::divideScale(x1, x2, maxMajorSteps, 2, stepSize);
        div.setTicks(QwtScaleDiv::MinorTick, QList<double>());
        div.setTicks(QwtScaleDiv::MediumTick, QList<double>());
        return div;
    }

    return QwtDateScaleEngine::divideScale(x1, x2, maxMajorSteps, maxMinorSteps, stepSize);
}
