#ifndef CUSTOMTEXTAXIS_H
#define CUSTOMTEXTAXIS_H

#include <QStringList>
#include <qwt_scale_draw.h>

// Scale draw that writes a fixed text under each integer tick (the bucket names of the bar chart).
class CustomTextAxis : public QwtScaleDraw
{
public:
    explicit CustomTextAxis(const QStringList& labels);

    QwtText label(double v) const override;

    const QStringList labels;
};

#endif // CUSTOMTEXTAXIS_H
