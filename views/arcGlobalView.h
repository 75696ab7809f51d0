#ifndef ARCGLOBALVIEW_H
#define ARCGLOBALVIEW_H

#include "eventType.h"

#include <QDate>
#include <QPixmap>
#include <QPointF>
#include <QStringList>
#include <QVector>
#include <QWidget>

class ColorManager;
class QwtColumnSymbol;
class QwtPlot;
class QwtPlotMultiBarChart;
class QwtPlotPicker;
class arcDataSession;
class barChartPicker;
class barchartBackgroundColumns;

namespace Ui {
class arcGlobalView;
}

// Drill level of the bar chart.
enum eGlobalViewLevel { yearsLevel = 0, monthsLevel = 1, daysLevel = 2, hoursLevel = 3 };

// Bar chart of a session's event or RF-on run counts per sensor, by year, month, day or hour.
// A left click goes one level down (at the hours level it selects that hour's window),
// a right click one level up.
class arcGlobalView : public QWidget
{
    Q_OBJECT

public:
    explicit arcGlobalView(QWidget* parent = nullptr);
    ~arcGlobalView() override;

    // Written by the session view; shown at the next redraw.
    int currentLevel;

public slots:
    void setDataSession(arcDataSession* session);
    void updateGraph();
    void setCurrentFilter(QVector<eventType> types);
    void enableDataset(int index, bool on);
    // The shown flag of every dataset at once (session hand-over); drawn at the next redraw.
    void setDatasetsEnabled(const QVector<bool>& flags);
    void switchToEventsView(bool eventsViewEnabled);
    QPixmap exportBarchartAsImage();

signals:
    void timeFrameSelected(qulonglong start, qulonglong end);
    void setCurrentDisplayWindow(qulonglong start, qulonglong end);

private slots:
    void onSelected(QPointF point);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void buildYearLabels();
    void computeBars();
    QwtColumnSymbol* makeColumnSymbol(int sensor) const;
    void setBucketAxis(const QStringList& labels, const QString& title);

    Ui::arcGlobalView* ui;
    int firstYear;
    int lastYear;
    int bucketCount;
    arcDataSession* dataSession;
    QwtPlotMultiBarChart* barChart;
    QwtPlot* chartPlot;
    ColorManager* colorManager;
    QDate currentDate;
    QVector<bool> datasetEnabled;
    QStringList yearLabels;
    // Per bucket, per drawn sensor, the event count of each event-type index.
    QVector<QVector<QVector<int>>> barEvents;
    // Per bucket, the run count of each drawn sensor.
    QVector<QVector<int>> barRunCounts;
    barChartPicker* barPicker;
    QwtPlotPicker* clickPicker;
    barchartBackgroundColumns* backgroundColumns;
    QVector<eventType> currentFilter;
    bool eventsViewEnabled;
};

#endif // ARCGLOBALVIEW_H
