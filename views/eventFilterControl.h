/*
 * Declares the event type filter widget, which reports the checked types through newFilter() when
 * a box is clicked or the boxes are rebuilt.
 */
#ifndef EVENTFILTERCONTROL_H
#define EVENTFILTERCONTROL_H

#include "eventType.h"

#include <QVector>
#include <QWidget>

class QCheckBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// Check boxes of the event types the views show, one per dictionary entry, plus "All".
class eventFilterControl : public QWidget
{
    Q_OBJECT

public:
    explicit eventFilterControl(QWidget* parent = nullptr);
    ~eventFilterControl() override;

    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout;
    QCheckBox* checkAll;
    QGridLayout* gridLayout_2;
    QLabel* label_2;
    QFrame* line;
    QFrame* line_2;
    QGridLayout* displayLayout;

    QVector<QCheckBox*> typeBoxes;
    // Same length and order as typeBoxes: boxTypes[i] is the type that box i stands for.
    QVector<eventType> boxTypes;

signals:
    // Carries the full list of checked types, empty when none is checked, not the change since the
    // last signal.
    void newFilter(QVector<eventType> types);

private slots:
    void checkBoxChanged();
    void checkAllChanged();

public slots:
    void setToolTips();
    void refreshDisplay();

private:
    void setupUi();
};

#endif // EVENTFILTERCONTROL_H
