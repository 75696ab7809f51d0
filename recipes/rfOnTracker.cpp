/*
 * Feeds samples one at a time through two linked state machines: runState tells whether RF is on,
 * off or waiting for confirmation, and recipeState times the recipe's steps inside a run.
 * processSample moves runState first, sets recipeState to CycleStart or CycleStop when a run
 * begins or ends, and then has stepRecipe act on it. Both share runAccumulator and runCount, which
 * hold the samples of the running step and are emptied when the next step begins. Times are in
 * microseconds and must grow from sample to sample.
 */
#include "rfOnTracker.h"

#include <QDebug>
#include <cmath>

rfOnTracker::rfOnTracker()
    : runState(RfOff), rfOnCount(0), threshold(8.0f), runCount(0), offCount(0), tStart(0),
      tEnd(0), recipeState(CycleIdle), recipeDone(false), stepIndex(0), stepEnd(0),
      confirmationTime(1000000)
{
    cycleRecipe.setDefault(1);
}

bool rfOnTracker::isOn(const DataTransaction &s) const
{
    // A voltage that is not a number (or infinite) never counts as RF on.
    return std::isfinite(s.voltage) && s.voltage >= threshold;
}

void rfOnTracker::clearAccumulators()
{
    runAccumulator = DataTransaction();
    offAccumulator = DataTransaction();
    runCount = 0;
    offCount = 0;
}

quint64 rfOnTracker::stepDurationUs(int i) const
{
    const qint64 seconds = cycleRecipe.duration(i);
    return seconds > 0 ? quint64(seconds) * 1000000ULL : 0;
}

int rfOnTracker::processSample(const DataTransaction &s, QList<runRecord> *runs)
{
    // Equal times are refused too. A refused sample changes no state, so the unsigned difference
    // with tEnd below cannot wrap round.
    if (s.time <= previousSample.time) {
        qWarning().noquote()
            << QStringLiteral("WARNING: Current sample at tIn = %1us is OLDER than last sample "
                              "processed at tLast = %2us;")
                   .arg(s.time)
                   .arg(previousSample.time);
        return SampleTooOld;
    }

    const bool finite = std::isfinite(s.voltage);
    const bool on = isOn(s);

    switch (runState) {
    case RfOff:
        if (on) {
            tStart = s.time;
            runAccumulator = s;
            runCount = 1;
            recipeState = CycleStart;
            runState = RfOn;
            qInfo() << "//////////// RF ON detected. Run started ////////////";
        }
        break;
    case RfOn:
        if (on) {
            runAccumulator += s;
            ++runCount;
        } else {
            qInfo().noquote()
                << QStringLiteral("//////////// RF OFF. Waiting confimation time = %1 msec ////////////")
                       .arg(double(confirmationTime) / 1000.0, 0, 'g');
            // The first off-sample sets the end of the run, and the confirmation time is measured
            // from it.
            tEnd = s.time;
            offAccumulator = finite ? s : DataTransaction();
            offCount = finite ? 1 : 0;
            runState = RfOffPending;
        }
        break;
    case RfOffPending:
        // With tEnd = 10000000 and a confirmation time of 1000000, an on-sample at 10900000
        // rejoins the run, while one at 11000000 closes it and opens the next.
        if (s.time - tEnd >= confirmationTime) {
            offAccumulator = DataTransaction();
            offCount = 0;
            recipeState = CycleStop;
            // CycleStop has to be handled here, because recipeState may become CycleStart a few
            // lines below. The run is also enqueued before tStart is overwritten.
            stepRecipe(s.time);
            enqueueRfOnEvent(runs);
            if (!on) {
                qInfo() << "//////////// RF still OFF after confirmation time ////////////";
                runState = RfOff;
            } else {
                qInfo() << "//////////// RF just On after confirmation time. Another run started "
                           "////////////";
                tStart = s.time;
                runAccumulator = s;
                runCount = 1;
                recipeState = CycleStart;
                runState = RfOn;
            }
        } else if (!on) {
            // A non-finite voltage would spoil the sum if the dip is later merged into the run, so
            // it enters neither sum nor count.
            if (finite) {
                offAccumulator += s;
                ++offCount;
            }
        } else {
            // RF came back before the confirmation time: the dip belongs to the run.
            runAccumulator += offAccumulator;
            runCount += offCount;
            offAccumulator = DataTransaction();
            offCount = 0;
            runAccumulator += s;
            ++runCount;
            runState = RfOn;
        }
        break;
    default:
        break;
    }

    // Runs in each run state, so a step can also end during a pending dip. An on-sample has been
    // added by now and counts towards the step it ends.
    stepRecipe(s.time);
    previousSample = s;
    return runState;
}

void rfOnTracker::setRecipe(const Recipe &recipe)
{
    // The same recipe read again leaves a running cycle alone.
    if (recipe == cycleRecipe)
        return;
    cycleRecipe = recipe;
    // In CycleIdle the new recipe just waits for the next run to start a cycle.
    if (recipeState != CycleIdle) {
        stepIndex = 0;
        recipeState = CycleStart;
    }
}

DataTransaction rfOnTracker::stepSummary(int i) const
{
    if (i < 0 || i >= stepSummaries.size())
        return DataTransaction();
    return stepSummaries.at(i);
}

DataTransaction rfOnTracker::runAverage() const
{
    return runAccumulator / unsigned(qMax(runCount, 0));
}

QString rfOnTracker::stepName(int i) const
{
    if (i < 0 || i >= cycleRecipe.numberOfSteps())
        return QString();
    return cycleRecipe.stepName(i);
}

int rfOnTracker::stepDuration(int i) const
{
    if (i < 0 || i >= cycleRecipe.numberOfSteps())
        return 0;
    return cycleRecipe.duration(i);
}

int rfOnTracker::stepFrequency(int i) const
{
    if (i < 0 || i >= cycleRecipe.numberOfSteps())
        return 0;
    return cycleRecipe.frequency(i);
}

int rfOnTracker::stepRecipe(quint64 t)
{
    const int steps = cycleRecipe.numberOfSteps();
    switch (recipeState) {
    case CycleStart:
        if (steps > 0) {
            qDebug() << "*** RfOn: Recipe cycle started. Running step 1 ***";
            stepIndex = 0;
            stepSummaries = QVector<DataTransaction>(steps);
            stepEnd = tStart + stepDurationUs(0);
            // The switch time is in milliseconds: 500 gives a confirmation time of 500000. Zero or
            // less gives 0, and then the first sample after the off closes the run.
            const qint64 switchMs = cycleRecipe.rfOnOffSwitchTime(0);
            confirmationTime = switchMs > 0 ? quint64(switchMs) * 1000ULL : 0;
            recipeDone = false;
            recipeState = StepRunning;
        } else {
            // No steps to time: runs of this cycle carry no step averages.
            stepSummaries.clear();
            recipeState = CycleIdle;
        }
        break;
    case StepRunning:
        if (t < stepEnd)
            break;
        if (stepSummaries.size() != steps)
            stepSummaries.resize(steps);
        ++stepIndex;
        if (stepIndex < steps) {
            // Counts from the sample that ended the previous step, not from its planned end: if
            // that was due at 15000000 and the sample came at 15200000, a 5 s step ends at
            // 20200000.
            stepEnd = t + stepDurationUs(stepIndex);
            stepSummaries[stepIndex - 1] = runAccumulator / unsigned(qMax(runCount, 0));
            qDebug().noquote() << QStringLiteral("*** RfOn: Changed to step %1 after T=%2s ***")
                                      .arg(stepIndex + 1)
                                      .arg(double(t - tStart) / 1000000.0, 0, 'g');
            clearAccumulators();
        } else {
            // The index stays on the last step. CycleIdle then leaves the summaries alone while RF
            // stays on.
            stepIndex = qMax(steps - 1, 0);
            if (steps > 0)
                stepSummaries[stepIndex] = runAccumulator / unsigned(qMax(runCount, 0));
            recipeState = CycleIdle;
        }
        break;
    case CycleStop:
        clearAccumulators();
        qDebug() << "*** RfOn: Recipe finished ***";
        recipeState = CycleIdle;
        break;
    case CycleIdle:
        recipeDone = true;
        break;
    default:
        break;
    }
    return recipeState;
}

// A tStart of 5000000 gives a record start of 4900000; 100000 or less gives 0, as the unsigned
// subtraction could wrap. With a null list the run is counted but not stored.
void rfOnTracker::enqueueRfOnEvent(QList<runRecord> *runs)
{
    // The run starts 0.1 s ahead of its first on-sample.
    const quint64 start = tStart > 100000 ? tStart - 100000 : 0;
    if (runs)
        runs->append(runRecord(start, tEnd, stepSummaries, cycleRecipe));
    ++rfOnCount;
    qInfo() << "//////////// New RF_ON event #" << rfOnCount << "found and enqueued:"
            << "(tStart=" << tStart << ",tEnd=" << tEnd << ") ////////////";
    clearAccumulators();
}
