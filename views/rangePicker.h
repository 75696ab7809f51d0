#ifndef RANGEPICKER_H
#define RANGEPICKER_H

#include <qwt_plot_picker.h>

// Drag picker for time and value ranges. With the user rubber band it draws the range as
// two vertical lines.
class rangePicker : public QwtPlotPicker
{
public:
    rangePicker(int xAxis, int yAxis, QwtPicker::RubberBand rubberBand,
                QwtPicker::DisplayMode trackerMode, QWidget* canvas);

    QwtText trackerTextF(const QPointF& pos) const override;
    void drawRubberBand(QPainter* painter) const override;
};

#endif // RANGEPICKER_H
