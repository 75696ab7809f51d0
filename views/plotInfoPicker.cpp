/*
 * Shows the details of a hovered marker as tracker text beside the cursor. setInfo() stores the
 * values, and trackerTextF() formats them whenever the picker asks for its text, ignoring the
 * cursor position it is given.
 */
#include "plotInfoPicker.h"

#include "pickerText.h"

#include <QDateTime>
#include <cmath>
#include <qwt_picker_machine.h>

plotInfoPicker::plotInfoPicker(QWidget* canvas)
    : QwtPlotPicker(canvas), yValue(0.0), xValue(0.0), currentValue(Voltage)
{
    setRubberBand(QwtPicker::CrossRubberBand);
    setTrackerMode(QwtPicker::AlwaysOn);
    setStateMachine(new QwtPickerClickPointMachine());
}

void plotInfoPicker::setInfo(double x, double y, QString name, eCorvaneValueType channel)
{
    xValue = x;
    yValue = y;
    eventName = name;
    currentValue = channel;
}

QwtText plotInfoPicker::trackerTextF(const QPointF&) const
{
    QString timeLine;
    // At or below this bound no time is formatted, and the middle line of the text stays blank.
    if (xValue > 31582800000.0) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(static_cast<quint64>(xValue)));
        // The fraction of a millisecond in whole microseconds: an xValue ending in .25 gives 250.
        const int us = static_cast<int>(std::floor((xValue - std::floor(xValue)) * 1000.0));
        timeLine = QStringLiteral("Time: ") + t.toString("HH:mm:ss zzz")
                   + QString("ms %1us").arg(us);
    }
    const int channel = static_cast<int>(currentValue);
    // A channel without an entry in channelUnits is shown without a unit instead of indexing past
    // the list.
    const QString unit =
        (channel >= 0 && channel < channelUnits.size()) ? channelUnits.at(channel) : QString();
    // One multi-argument arg(): a "%n" inside the event name is not replaced again.
    const QString text = QString("%1%4\n%2\nEvent : %3")
                             .arg(QString("%1").arg(yValue, 0, 'g'), timeLine, eventName, unit);
    return pickerText::styled(text, rubberBandPen().color(), 6.0);
}
