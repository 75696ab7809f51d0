#ifndef RFONTRACKER_H
#define RFONTRACKER_H

#include "DataTransaction.h"
#include "Recipe.h"
#include "runRecord.h"

#include <QList>
#include <QString>
#include <QVector>

// Cuts a sensor's sample stream into RF-on runs, times the recipe's steps
// inside each run and appends every finished run to the store's run list.
class rfOnTracker
{
public:
    enum eRfOnState { RfOff = 1, RfOn = 2, RfOffPending = 3, SampleTooOld = 4 };
    enum eRecipeCycleState { CycleStart = 0, StepRunning = 1, CycleStop = 2, CycleIdle = 3 };

    rfOnTracker();

    // Runs the state machine for one sample; returns the eRfOnState after it,
    // or SampleTooOld for a sample not later than the previous one.
    int processSample(const DataTransaction &sample, QList<runRecord> *runs);

    void setThreshold(float volts) { threshold = volts; }
    float getThreshold() const { return threshold; }
    // Takes a copy; a running cycle restarts with it at the next sample unless
    // it equals the recipe in force.
    void setRecipe(const Recipe &recipe);

    bool isRfOn() const { return runState == RfOn || runState == RfOffPending; }
    int state() const { return runState; }
    int recipeCycleState() const { return recipeState; }
    int runsClosed() const { return rfOnCount; }
    quint64 runStart() const { return tStart; }
    quint64 runEnd() const { return tEnd; }
    DataTransaction lastSample() const { return previousSample; }
    int currentStep() const { return stepIndex; }
    // Average of step i of the current cycle; the null record when i is out of range.
    DataTransaction stepSummary(int i) const;
    // Average of the running step so far (null record without samples).
    DataTransaction runAverage() const;
    bool isRecipeDone() const { return recipeDone; }
    quint64 getConfirmationTime() const { return confirmationTime; }

    const Recipe *recipe() const { return &cycleRecipe; }
    QString recipeName() const { return cycleRecipe.name(); }
    int numberOfSteps() const { return cycleRecipe.numberOfSteps(); }
    QString stepName(int i) const;
    int stepDuration(int i) const;
    int stepFrequency(int i) const;

    // The step update for a sample at time t; returns the new recipe state.
    int stepRecipe(quint64 t);
    // Closes the current run into a runRecord appended to runs.
    void enqueueRfOnEvent(QList<runRecord> *runs);

private:
    bool isOn(const DataTransaction &s) const;
    void clearAccumulators();
    // Step i's duration in microseconds (negative durations count as 0).
    quint64 stepDurationUs(int i) const;

    int runState;
    int rfOnCount;
    float threshold;
    DataTransaction previousSample;
    DataTransaction runAccumulator;
    DataTransaction offAccumulator;
    int runCount;
    int offCount;
    quint64 tStart;
    quint64 tEnd;
    int recipeState;
    bool recipeDone;
    Recipe cycleRecipe;
    int stepIndex;
    quint64 stepEnd;
    QVector<DataTransaction> stepSummaries;
    quint64 confirmationTime;
};

#endif
