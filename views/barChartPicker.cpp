/*
 * Turns the cursor position over a bar chart into hover text. The setters store the mode and two
 * nested count tables; trackerTextF reads the table that the mode selects, so a switch of mode
 * needs that table filled. The horizontal position alone picks the group and, for event counts,
 * the column within it.
 */
#include "barChartPicker.h"

#include "eventType.h"
#include "pickerText.h"

#include <QDebug>
#include <cmath>
#include <new>

barChartPicker::barChartPicker(QWidget* canvas) : QwtPlotPicker(canvas), eventsMode(true)
{
    setRubberBand(QwtPicker::CrossRubberBand);
    setTrackerMode(QwtPicker::AlwaysOn);
}

void barChartPicker::setMode(bool events)
{
    eventsMode = events;
}

void barChartPicker::setBarCounts(const QVector<QVector<int>>& counts)
{
    barRunCounts = counts;
}

void barChartPicker::setBarData(const QVector<QVector<QVector<int>>>& typeCounts)
{
    barEventCounts = typeCounts;
}

QwtText barChartPicker::trackerTextF(const QPointF& pos) const
{
    // Nearest group, halves away from zero; left of group 0 counts as group 0.
    double bar = std::round(pos.x());
    // The negated test also catches NaN, which fails the comparison and becomes 0 before the cast
    // to int.
    if (!(bar >= 0.0))
        bar = 0.0;
    const int groups = eventsMode ? barEventCounts.size() : barRunCounts.size();
    if (groups == 0 || bar >= groups)
        return QwtText();
    const int b = static_cast<int>(bar);

    QString text;
    try {
        if (eventsMode) {
            const QVector<QVector<int>>& datasets = barEventCounts.at(b);
            const int k = datasets.size();
            if (k > 0) {
                // Position inside the group's slot, split into k equal columns.
                const double f = (pos.x() + 0.5) - std::floor(pos.x() + 0.5);
                int d = 0;
                // With k = 2 and x = 2.2, the group is 2 and f is 0.7; 0.7 > 1/2 moves d to 1.
                // Stopping at k - 1 keeps d a valid index.
                while (d < k - 1 && f > double(d + 1) / k)
                    ++d;
                const QVector<int>& counts = datasets.at(d);
                const eventTypeNames* names = eventTypeNames::instance();
                // The shorter list sets the limit, so neither counts nor names are read past their
                // end.
                const int n = qMin(counts.size(), names->size());
                for (int j = 0; j < n; ++j) {
                    if (counts.at(j) != 0)
                        text += QString(" %1 - %2 \n").arg(names->nameAt(j), QString::number(counts.at(j)));
                }
            }
        } else {
            for (int count : barRunCounts.at(b)) {
                if (count != 0)
                    text += QString("Runs - %1 \n").arg(count);
            }
        }
    } catch (const std::bad_alloc&) {
        qDebug() << "barChartPicker::trackerTextF -> Bad allocation detected";
        text.clear();
    }
    return pickerText::styled(text, rubberBandPen().color(), 1.0);
}
