#include "extendedDateScaleDraw.h"

#include <QtMath>
#include <cmath>
#include <qwt_date.h>

namespace {

// A millisecond count as "<n> ms". Values that the default format would write with an
// exponent read "0 ms" when tiny and as whole milliseconds when large.
QString millisecondsText(double v)
{
    QString number = QString("%1").arg(v, 0, 'g');
    if (number.contains(QLatin1Char('e')))
        number = std::fabs(v) < 1.0 ? QStringLiteral("0") : QString::number(v, 'f', 0);
    return QString("%1 ms").arg(number);
}

} // namespace

extendedDateScaleDraw::extendedDateScaleDraw(Qt::TimeSpec spec) : QwtDateScaleDraw(spec), mode(0)
{
    setDateFormat(QwtDate::Millisecond, "z.");
    setDateFormat(QwtDate::Second, "hh:mm:ss");
    setDateFormat(QwtDate::Minute, "hh:mm");
}

void extendedDateScaleDraw::setMode(int newMode)
{
    mode = static_cast<qint16>(newMode);
    // Tick labels are cached by the base class: drop them so the new mode shows at once.
    invalidateCache();
}

QwtDate::IntervalType extendedDateScaleDraw::currentIntervalType() const
{
    return intervalType(scaleDiv());
}

QwtDate::IntervalType extendedDateScaleDraw::intervalType(const QwtScaleDiv& div) const
{
    if (!intervalKnown || div != intervalDiv || timeSpec() != intervalSpec
        || utcOffset() != intervalOffset) {
        interval = QwtDateScaleDraw::intervalType(div);
        intervalDiv = div;
        intervalSpec = timeSpec();
        intervalOffset = utcOffset();
        intervalKnown = true;
    }
    return interval;
}

QwtText extendedDateScaleDraw::label(double v) const
{
    const quint16 m = static_cast<quint16>(mode);
    QString text;
    if (m > 4)
        text = QStringLiteral("N/A");
    else if (m <= 2)
        text = recordedLabel(v);
    else if (m == 3)
        text = overlayRunLabel(v);
    else
        text = millisecondsText(v);
    return QwtText(text);
}

QString extendedDateScaleDraw::recordedLabel(double v) const
{
    if (currentIntervalType() == QwtDate::Millisecond) {
        const double ms = std::fmod(v, 1000.0);
        // A whole second reads as its time, so that the milliseconds between tell apart.
        if (ms == 0.0)
            return QwtDate::toString(toDateTime(v), dateFormat(QwtDate::Second), week0Type());
        return QString("%1 ms").arg(ms, 0, 'g');
    }
    return QwtDateScaleDraw::label(v).text();
}

QString extendedDateScaleDraw::overlayRunLabel(double v) const
{
    const QwtDate::IntervalType type = currentIntervalType();
    if (type == QwtDate::Millisecond)
        return millisecondsText(v);
    // v is the time since the run's start: shown as a duration, the same in every time zone.
    const QDateTime elapsed = QwtDate::toDateTime(v, Qt::UTC);
    return QwtDate::toString(elapsed, dateFormatOfDate(elapsed, type), week0Type());
}
