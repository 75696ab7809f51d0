#ifndef COLORMANAGER_H
#define COLORMANAGER_H

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

// Two colour names ("#RRGGBB"): the primary and the secondary colour of a sensor.
struct colorPair
{
    colorPair() = default;
    colorPair(const QString& first, const QString& second) : first(first), second(second) {}

    QString first;
    QString second;
};

// The fixed palette of sensor colours; sensor i takes pair i modulo count().
class ColorManager : public QObject
{
    Q_OBJECT

public:
    explicit ColorManager(QObject* parent = nullptr);

    colorPair pairAt(int i) const;
    QColor primaryColor(int i) const;
    QColor secondaryColor(int i) const;
    int count() const;

private:
    QList<colorPair> pairs;
};

#endif // COLORMANAGER_H
