// Live meter panel of the time plot: the channel buttons, the value labels of the chosen
// sensor's last sample and the live run summary.

#include "arcPlotDisplay.h"
#include "ui_arcPlotDisplay.h"

#include "SummaryView.h"
#include "arcDataSession.h"
#include "corvaneData.h"
#include "rfOnTracker.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

// Wires up the live panel: a timer that drives timedDataRefresh, one button group over the radio
// buttons, and a default channel. The timer is only created and connected here, not started. Each
// widget comes from ui, so ui must already be populated when this runs.
void arcPlotDisplay::setupMeterPanel()
{
    ui->checkboxes->setContentsMargins(0, 0, 0, 0);
    ui->checkboxes->setSpacing(0);
    ui->sensorDataLayout->setContentsMargins(0, 0, 0, 0);
    ui->sensorDataLayout->setSpacing(0);

    // The timer has no parent because the unique_ptr owns it; a repeated call would delete the
    // earlier timer and its connection with it.
    meterRefreshTimer.reset(new QTimer());
    connect(meterRefreshTimer.get(), SIGNAL(timeout()), this, SLOT(timedDataRefresh()));

    meterButtons = new QButtonGroup(this);
    // The panel's own buttons only (the summary and the overlay table have widgets of
    // their own with similar names).
    const QList<QRadioButton*> buttons =
        ui->sensorData->findChildren<QRadioButton*>(QRegularExpression(QStringLiteral("^rb_")));
    // Ids are just positions in the findChildren result. Channel 0's button is found by its
    // caption, so the default survives a reordering of the form; id 0 is the fallback when no
    // caption matches.
    int defaultId = 0;
    for (int id = 0; id < buttons.size(); ++id) {
        QRadioButton* button = buttons.at(id);
        meterButtons->addButton(button, id);
        const QString text = button->text();
        if (text == curveTitles.at(0))
            defaultId = id;
        else if (text.contains(QLatin1String("Slot 1")))
            button->setStyleSheet(QStringLiteral("QRadioButton { background-color: #EEE2E2}"));
        else if (text.contains(QLatin1String("Slot 2")))
            button->setStyleSheet(QStringLiteral("QRadioButton { background-color: #E2E2EE}"));
    }
    // Checked before the signal is connected, and idClicked reports user clicks only, so choosing
    // the default never runs meterPanelChecked.
    if (QAbstractButton* button = meterButtons->button(defaultId))
        button->setChecked(true);
    connect(meterButtons, SIGNAL(idClicked(int)), this, SLOT(meterPanelChecked(int)));
    meterButtonId = defaultId;

    ui->sensorData->setStyleSheet(QStringLiteral("QGroupBox { background-color: #F5F5F5; }"));
    ui->cb_sensorSelector->hide();
    // With no tracker selected, timedDataRefresh returns early, so timer ticks leave the panel
    // untouched until one is set.
    selectedTracker = nullptr;
    // The casts give the braced list one element type, which the loop needs to deduce it from
    // pointers to different widget classes.
    for (QWidget* widget :
         {static_cast<QWidget*>(ui->rb_E11), static_cast<QWidget*>(ui->rb_E12),
          static_cast<QWidget*>(ui->rb_E13), static_cast<QWidget*>(ui->rb_E21),
          static_cast<QWidget*>(ui->rb_E22), static_cast<QWidget*>(ui->rb_E23),
          static_cast<QWidget*>(ui->rb_E31), static_cast<QWidget*>(ui->rb_E32),
          static_cast<QWidget*>(ui->rb_E33), static_cast<QWidget*>(ui->lb_E11),
          static_cast<QWidget*>(ui->lb_E12), static_cast<QWidget*>(ui->lb_E13),
          static_cast<QWidget*>(ui->lb_E21), static_cast<QWidget*>(ui->lb_E22),
          static_cast<QWidget*>(ui->lb_E23), static_cast<QWidget*>(ui->lb_E31),
          static_cast<QWidget*>(ui->lb_E32), static_cast<QWidget*>(ui->lb_E33)})
        widget->hide();
}

// Finds the value labels by their "lb_" name prefix inside the sensor panel, so a new value label
// needs that prefix to be reset too. The summary table is cleared along with them, which requires
// summaryView to exist.
void arcPlotDisplay::resetMeterLabels()
{
    const QList<QLabel*> labels =
        ui->sensorData->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^lb_")));
    for (QLabel* label : labels)
        label->setText(QStringLiteral("---"));
    summaryView->clearTable();
}

// Timer slot. selectedTracker only gates the refresh here; the values come from the tracker of the
// sensor that updateLiveData is given.
void arcPlotDisplay::timedDataRefresh()
{
    const int index = ui->cb_sensorSelector->currentIndex();
    if (!dataSession || dataSession->sensorCount() < 1 || !selectedTracker)
        return;
    // Position 0 is "Show All", which names no single sensor, so the first connected one is shown
    // instead.
    if (index == 0)
        updateLiveDataOfConnectedSensor();
    else
        updateLiveData(storeForSelectorIndex(index));
}

// Takes the lowest store index that is connected; a null session counts as zero sensors and ends
// in updateLiveData's reset branch.
void arcPlotDisplay::updateLiveDataOfConnectedSensor()
{
    const int n = dataSession ? dataSession->sensorCount() : 0;
    for (int i = 0; i < n; ++i) {
        if (dataSession->isSensorConnected(i)) {
            updateLiveData(i);
            return;
        }
    }
    updateLiveData(1);
}

// Refreshes the summary table and then the value labels from one sensor's tracker. liveWasRfOn
// holds the RF state of the previous call, so the states on, on, off, off clear the table on the
// first call, finish the run on the third and leave the table alone on the fourth.
void arcPlotDisplay::updateLiveData(int sensor)
{
    if (!dataSession || !dataSession->isSensorConnected(sensor)) {
        resetMeterLabels();
        return;
    }
    // The shown sensor's own tracker: its runs, serial, period and export belong together.
    rfOnTracker* tracker = dataSession->sensorAt(sensor)->getRfOnTracker();
    // Another tracker's row count and RF state must not carry over: a run already in progress
    // there is treated as newly started, and no run end is reported for a tracker that was not
    // being followed.
    if (tracker != liveTracker) {
        liveTracker = tracker;
        liveWasRfOn = false;
        liveRowCount = 0;
    }

    const bool on = tracker->isRfOn();
    if (on) {
        summaryView->setRefreshPeriod(dataSession->sensorRefreshRate(sensor));
        const int step = tracker->currentStep();
        const int steps = tracker->numberOfSteps();
        if (!liveWasRfOn) {
            summaryView->clearTable();
            liveRowCount = 0;
        }
        // The "Live Data" row is the last one and is added anew on each refresh, so it is taken
        // off before finished steps are appended; otherwise they would land below it.
        summaryView->removeLastRow();
        // Adds at most one finished step per refresh. With step 2 of 3 and an empty table, the
        // first call adds step 0, the second adds step 1, and the third adds none because 2 < 2
        // fails.
        if (liveRowCount < step && liveRowCount < steps) {
            summaryView->addStepRow(tracker->stepName(liveRowCount),
                                    tracker->stepDuration(liveRowCount),
                                    tracker->stepFrequency(liveRowCount),
                                    tracker->stepSummary(liveRowCount));
            ++liveRowCount;
        }
        // The last step gets its row even if the step index does not advance past it. With 3
        // steps, step 2 and 2 rows, a finished recipe adds row 2; the count is then 3, so it is
        // not added again.
        if (tracker->isRecipeDone() && liveRowCount == step && liveRowCount < steps) {
            summaryView->addStepRow(tracker->stepName(liveRowCount),
                                    tracker->stepDuration(liveRowCount),
                                    tracker->stepFrequency(liveRowCount),
                                    tracker->stepSummary(liveRowCount));
            ++liveRowCount;
        }
        summaryView->addStepRow(QStringLiteral("Live Data"), tracker->stepDuration(step),
                                tracker->stepFrequency(step), tracker->lastSample());
        if (step > steps)
            liveRowCount = 0;
    } else if (liveWasRfOn) {
        // RF has just gone off. The tracker's microsecond times become milliseconds, and the run's
        // details are set and the live row removed before the export.
        summaryView->setRunStart(qint64(tracker->runStart() / 1000));
        summaryView->setRunEnd(qint64(tracker->runEnd() / 1000));
        summaryView->setSensorName(dataSession->sensorSerial(sensor));
        summaryView->setRecipeName(tracker->recipeName());
        summaryView->setRefreshPeriod(dataSession->sensorRefreshRate(sensor));
        summaryView->removeLastRow();
        if (summaryView->isAutoExportEnabled())
            summaryView->exportTable();
    }
    // Stored after both branches have compared against the old value; setting it earlier would
    // hide the change of state.
    liveWasRfOn = on;

    // The labels follow the last sample whether RF is on or off.
    const DataTransaction last = tracker->lastSample();
    ui->lb_voltage->setNum(last.getValue(Voltage));
    ui->lb_current->setNum(last.currentMagnitude());
    ui->lb_pulseFrequency->setNum(last.getValue(PulseFrequency));
    ui->lb_pulsePeriod->setNum(last.getValue(PulsePeriod));
    ui->lb_pulseDutyCycle->setNum(last.getValue(PulseDutyCycle));
    ui->lb_pulseNumber->setNum(last.getValue(NumberOfPulses));
    ui->lb_pulseTimeOn->setNum(last.getValue(Slot1OnTime));
    ui->lb_pulseHighVoltage->setNum(last.getValue(Slot1Voltage));
    ui->lb_pulseHighVoltageMax->setNum(last.getValue(Slot1VoltageMax));
    ui->lb_pulseHighVoltageMin->setNum(last.getValue(Slot1VoltageMin));
    ui->lb_pulseHighCurrent->setNum(last.getValue(Slot1CurrentAvg));
    ui->lb_pulseHighCurrentMax->setNum(last.getValue(Slot1CurrentMax));
    ui->lb_pulseHighCurrentMin->setNum(last.getValue(Slot1CurrentMin));
    ui->lb_pulseTimeOnLow->setNum(last.getValue(Slot2OnTime));
    ui->lb_pulseLowVoltage->setNum(last.getValue(Slot2Voltage));
    ui->lb_pulseLowVoltageMax->setNum(last.getValue(Slot2VoltageMax));
    ui->lb_pulseLowVoltageMin->setNum(last.getValue(Slot2VoltageMin));
    ui->lb_pulseLowCurrent->setNum(last.getValue(Slot2CurrentAvg));
    ui->lb_pulseLowCurrentMax->setNum(last.getValue(Slot2CurrentMax));
    ui->lb_pulseLowCurrentMin->setNum(last.getValue(Slot2CurrentMin));
}

// Maps the clicked button to a channel by looking its caption up in curveTitles, since the id is
// only a position in the panel. Captions must therefore match those titles exactly.
void arcPlotDisplay::meterPanelChecked(int id)
{
    QAbstractButton* button = meterButtons->button(id);
    const int channel = button ? curveTitles.indexOf(button->text()) : -1;
    meterButtonId = id;
    // A button without a channel leaves the plotted channel as it was.
    if (channel >= 0)
        valueType = static_cast<eCorvaneValueType>(channel);
    updateValueType(channel);
}
