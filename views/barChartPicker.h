#ifndef BARCHARTPICKER_H
#define BARCHARTPICKER_H

#include <QVector>
#include <qwt_plot_picker.h>

// Hover text of the bar chart: per bar group, the events of the sensor column under the cursor
// counted by type, or the run count of each sensor.
class barChartPicker : public QwtPlotPicker
{
public:
    explicit barChartPicker(QWidget* canvas);

    // true: the bars count events; false: runs.
    void setMode(bool events);
    // Per bar group, the run count of each drawn sensor.
    void setBarCounts(const QVector<QVector<int>>& counts);
    // Per bar group, per drawn sensor, the event count of each event-type index.
    void setBarData(const QVector<QVector<QVector<int>>>& typeCounts);

    QwtText trackerTextF(const QPointF& pos) const override;

    bool eventsMode;
    QVector<QVector<QVector<int>>> barEventCounts;
    QVector<QVector<int>> barRunCounts;
};

#endif // BARCHARTPICKER_H
