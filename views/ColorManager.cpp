/*
 * Fills a fixed palette of colour name pairs on construction and looks pairs up by wrapped index;
 * both colour getters go through pairAt.
 */
#include "ColorManager.h"

ColorManager::ColorManager(QObject* parent) : QObject(parent)
{
    pairs << colorPair("#039BE5", "#048ACB")
          << colorPair("#BF0603", "#AC0300")
          << colorPair("#963484", "#983486")
          << colorPair("#004A8F", "#005FB8")
          << colorPair("#A38B00", "#7A6800")
          << colorPair("#28502E", "#376D3F")
          << colorPair("#470024", "#660033")
          << colorPair("#5688C7", "#6694CC")
          << colorPair("#545643", "#434536");
}

colorPair ColorManager::pairAt(int i) const
{
    // In C++ the remainder keeps the sign of i, hence the added n: with nine pairs, -1 gives -1,
    // then 8, the last pair, and 10 gives 1.
    const int n = pairs.size();
    // A negative index wraps like a positive one instead of reading outside the list.
    return pairs.at(((i % n) + n) % n);
}

QColor ColorManager::primaryColor(int i) const
{
    QColor c;
    c.setNamedColor(pairAt(i).first);
    return c;
}

QColor ColorManager::secondaryColor(int i) const
{
    QColor c;
    c.setNamedColor(pairAt(i).second);
    return c;
}

int ColorManager::count() const
{
    return pairs.size();
}
