#ifndef EVENTTYPECREATOR_H
#define EVENTTYPECREATOR_H

#include <QDialog>
#include <QList>
#include <QString>

class QTextStream;
namespace Ui {
class eventTypeCreator;
}

// A user-defined event type: a name, an amplitude in percent of the level, a
// minimum duration in microseconds and a direction (0 "Superior" ">",
// 1 "Inferior" "<", 2 "Either" "><").
class eventTypeDefinition
{
public:
    eventTypeDefinition() = default;
    eventTypeDefinition(const QString &name, double magnitude, int minDuration, int direction);

    // "Type : <name> Mag : <magnitude> Min-dur : <duration> us Dir :<symbol>"
    QString toString() const;
    // Five lines "name;", "magnitude;", "duration;", "direction;", "endEvent;".
    bool write(QTextStream &stream) const;
    // Reads lines up to one holding "endEvent" (any case) or to the end.
    bool read(QTextStream &stream);

    double magnitude = 0;
    int minDuration = 0;
    int direction = 2;
    QString name;
};

// Defines event types into a list the caller owns.
class eventTypeCreator : public QDialog
{
    Q_OBJECT

public:
    eventTypeCreator(QList<eventTypeDefinition> *definitions, QWidget *parent = nullptr);
    ~eventTypeCreator() override;

private slots:
    void createNewEvent();
    void deleteEvent();

private:
    QList<eventTypeDefinition> *definitions;
    Ui::eventTypeCreator *ui;
};

#endif
