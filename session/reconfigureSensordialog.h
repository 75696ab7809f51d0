#ifndef RECONFIGURESENSORDIALOG_H
#define RECONFIGURESENSORDIALOG_H

#include "sensorConfiguration.h"

#include <QDialog>

namespace Ui {
class reconfigureSensordialog;
}

// Edits the five acquisition settings the user may change: signal base
// threshold, refresh rate, event points, voltage factor and current factor.
// It only shows and returns values.
class reconfigureSensordialog : public QDialog
{
    Q_OBJECT

public:
    explicit reconfigureSensordialog(QWidget *parent = nullptr);
    ~reconfigureSensordialog() override;

    // "Configure Reanalysis", without the refresh rate.
    void setReanalysisMode();
    void setConfiguration(const sensorConfiguration &configuration);
    // Writes the five values into the record; its other fields stay as they are.
    void getConfiguration(sensorConfiguration &configuration) const;
    void setDefaultRanges();

private:
    Ui::reconfigureSensordialog *ui;

    // A decimal value as it was given and as its box showed it: a box left as
    // shown gives back the given value, not its rounded display.
    struct shownValue
    {
        double given = 0;
        double shown = 0;
        bool valid = false;
    };
    shownValue threshold, voltageFactor, currentFactor;
};

#endif
