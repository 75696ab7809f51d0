#ifndef EXTENDEDTRACKINGPLOT_H
#define EXTENDEDTRACKINGPLOT_H

#include <QColor>
#include <QPointF>
#include <QString>
#include <QVector>
#include <qwt_plot.h>
#include <qwt_symbol.h>

class LegendItem;
class QwtPlotCurve;
class QwtPlotMarker;

// The time plot's widget: white canvas, dotted grid, legend inside the canvas, curves and markers
// addressed by their titles, and mouse movement reported in canvas coordinates.
class extendedTrackingPlot : public QwtPlot
{
    Q_OBJECT

public:
    explicit extendedTrackingPlot(QWidget* parent = nullptr);
    ~extendedTrackingPlot() override;

    // Shown x range (the axis is in ms) in microseconds, sub-millisecond part dropped.
    quint64 xStartUs() const;
    quint64 xEndUs() const;

    bool addCurve(const QString& title, const QColor& color, const QVector<double>* x,
                  const QVector<double>* y, int count);
    QwtPlotMarker* addMarker(double x, double y, const QColor& color, const QString& title,
                             QwtSymbol::Style style);
    // addMarker with a marker of the caller's kind; returns it.
    QwtPlotMarker* attachMarker(QwtPlotMarker* marker, double x, double y, const QColor& color,
                                const QString& title, QwtSymbol::Style style);
    QwtPlotMarker* addLegendEntry(const QColor& color, const QString& title, QwtSymbol::Style style);
    int removeMarkersByTitle(const QString& title);
    QwtPlotCurve* findCurve(const QString& title) const;
    bool updateCurve(const QString& title, const QVector<double>* x, const QVector<double>* y,
                     int count);
    bool setCurveVisible(const QString& title, bool visible);
    bool removeCurve(const QString& title);
    void removeAllMarkers();
    void removeAllCurves();

    LegendItem* legendItem;

signals:
    void mouseMoved(QPointF point);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

#endif // EXTENDEDTRACKINGPLOT_H
