/*
 * Feeds rfOnTracker timed voltage samples and checks the runRecord objects it appends to a list
 * when RF has gone off for long enough. The recipe set beforehand gives the step lengths and the
 * confirmation time, and the tracker averages the samples of each step into the finished run.
 * Samples must arrive in rising time order, since the tracker rejects others. Most tests describe
 * their input as a short pattern or a loop over sample indexes, so the expected edges can be read
 * as indexes too. The last test checks runRecord on its own, without a tracker.
 */
#include <QtTest>

#include "rfOnTracker.h"
#include "runRecord.h"
#include "storetestutil.h"

#include <cmath>

using namespace storetest;

class tst_runtracker : public QObject
{
    Q_OBJECT
private slots:
    void multiStepRunAverages();
    void runEdges_data();
    void runEdges();
    void ignoresOldSamples();
    void longStepDoesNotWrap();
    void recipeWithoutStepsGivesNoStepAverages();
    void runRecordAverageStep();
};

// Finished runs are appended to the list; a run still open at the last sample stays in the tracker
// and is not in it.
static void feed(rfOnTracker &tracker, const QVector<DataTransaction> &samples,
                 QList<runRecord> &runs)
{
    for (const DataTransaction &s : samples)
        tracker.processSample(s, &runs);
}

// Three steps of 2 s, 3 s and 5 s, switch time 1 s, sample i at t0 + i * 0.1 s with
// voltage 100 + i and one E11 count. A step ends at the first sample at or after
// its end time and that sample still counts in it.
void tst_runtracker::multiStepRunAverages()
{
    rfOnTracker tracker;
    tracker.setRecipe(recipe({2, 3, 5}, 1000));
    QList<runRecord> runs;
    for (int i = 0; i < 140; ++i) {
        DataTransaction s = sample(at(i), i < 120 ? 100.0 + i : 0.0);
        s.eventCounts[0] = 1;
        tracker.processSample(s, &runs);
        // RF goes off at sample 120 and the confirmation time is 1 s, or ten samples. At 129 only
        // 0.9 s have passed, so the run must still be open.
        if (i == 129)
            QVERIFY2(runs.isEmpty(), "run closed before the confirmation time");
    }
    QCOMPARE(runs.size(), 1);
    const runRecord &r = runs.first();
    // The run starts 0.1 s, one sample period, before the first sample with RF on. The steps are
    // nevertheless timed from that sample: step 1 ends at sample 20, 2 s after t0.
    QCOMPARE(r.getStart(), t0 - 100000);
    // The end is the first off sample, not the later moment at which the off state was confirmed.
    QCOMPARE(r.getEnd(), at(120));
    QCOMPARE(r.stepCount(), 3);
    QCOMPARE(r.getRecipe().name(), QStringLiteral("R1"));

    // step 1: samples 0..20, step 2: 21..50, step 3: 51..100
    const struct { int from, to; } spans[] = {{0, 20}, {21, 50}, {51, 100}};
    for (int k = 0; k < 3; ++k) {
        const DataTransaction s = r.stepAt(k);
        const int count = spans[k].to - spans[k].from + 1;
        // Voltage rises by 1 per sample, so the mean follows from the middle index: step 2 has (21
        // + 50) / 2 = 35.5, giving 135.5 V over 30 samples.
        const double meanIndex = (spans[k].from + spans[k].to) / 2.0;
        QCOMPARE(s.voltage, 100.0 + meanIndex);
        QCOMPARE(s.currentReal, (100.0 + meanIndex) / 100.0);
        QCOMPARE(s.time, quint64(t0 + meanIndex * period));
        // Averages carry no frequency, while event counts are summed and not averaged.
        QCOMPARE(s.frequency, 0.0);
        QCOMPARE(s.eventCounts[0], count);
    }
    QCOMPARE(tracker.state(), int(rfOnTracker::RfOff));
    QVERIFY(!tracker.isRfOn());
}

// Patterns are 10 Hz segments (see storetest::stream); the recipe has one step of
// 4 s and a 1 s confirmation time. Runs are "<first on index>-<first off index>";
// stepVoltage is the voltage of the first run's step record (NaN: a null record),
// or of the running average when RF is still on at the end.
void tst_runtracker::runEdges_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("runs");
    QTest::addColumn<bool>("onAtEnd");
    QTest::addColumn<double>("stepVoltage");
    const double null = std::nan("");

    QTest::newRow("on at the first sample") << "50x45 0x20" << "0-45" << false << 50.0;
    QTest::newRow("still on at the end") << "0x5 50x30" << "" << true << 50.0;
    // The step would end at index 45, inside the gap. It is closed from the 30 samples seen, and
    // the 0 V sample at 135 does not enter the mean. That sample does become the end of the run.
    QTest::newRow("gap in the data, then off")
        << "0x5 50x30 gap100 0x20" << "5-135" << false << 50.0;
    // RF is off at 10, and the next sample, at 41, is 3.1 s later, so the first run closes there.
    // It lasted 1 s of a 4 s step and has no average.
    QTest::newRow("off before the step ended: null step")
        << "50x10 0x1 gap30 0x5 50x10 0x20" << "0-10;46-56" << false << null;
    // The step covers samples 0 to 40: 20 * 50 + 5 * 2 + 16 * 50 = 1810 over 41 samples. The low
    // samples count once RF turns out to be back on.
    QTest::newRow("dip shorter than the confirmation time counts in the step")
        << "50x20 2x5 50x20 0x20" << "0-45" << false << 1810.0 / 41.0;
    // Off at 10 and on at 20 is exactly 1 s, which already splits the runs.
    QTest::newRow("on again exactly at the confirmation time")
        << "50x10 0x10 50x10 0x20" << "0-10;20-30" << false << null;
    QTest::newRow("voltage equal to the threshold is on") << "8x45 0x20" << "0-45" << false << 8.0;
    QTest::newRow("non-finite voltages enter no sum")
        << "50x10 nanx2 infx1 50x40 0x20" << "0-53" << false << 50.0;
    QTest::newRow("non-finite voltages never open a run") << "nanx10 infx10 0x5" << "" << false << null;
}

void tst_runtracker::runEdges()
{
    QFETCH(QString, pattern);
    QFETCH(QString, runs);
    QFETCH(bool, onAtEnd);
    QFETCH(double, stepVoltage);

    rfOnTracker tracker;
    tracker.setRecipe(recipe({4}, 1000));
    tracker.setThreshold(8.0f);
    QList<runRecord> found;
    feed(tracker, stream(pattern), found);

    // Skipping empty parts turns an empty string into no expected runs instead of one blank entry.
    const QStringList expected = runs.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QCOMPARE(found.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QStringList ends = expected.at(i).split(QLatin1Char('-'));
        QCOMPARE(found.at(i).getStart(), at(ends.at(0).toInt()) - 100000);
        QCOMPARE(found.at(i).getEnd(), at(ends.at(1).toInt()));
        // The step keeps its place in the run even when its record is null.
        QCOMPARE(found.at(i).stepCount(), 1);
    }
    QCOMPARE(tracker.isRfOn(), onAtEnd);
    if (onAtEnd) {
        QCOMPARE(tracker.runAverage().voltage, stepVoltage);
    } else if (!found.isEmpty()) {
        const DataTransaction step = found.first().stepAt(0);
        if (std::isnan(stepVoltage))
            QVERIFY(step.isNull());
        else
            QCOMPARE(step.voltage, stepVoltage);
    }
}

void tst_runtracker::ignoresOldSamples()
{
    rfOnTracker tracker;
    QList<runRecord> runs;
    QCOMPARE(tracker.processSample(sample(at(10), 50.0), &runs), int(rfOnTracker::RfOn));
    const DataTransaction before = tracker.runAverage();
    // The one arg() call fills both %1 places, which fits because a sample with the same time as
    // the last one also counts as too old.
    const QString warning = QStringLiteral(
        "WARNING: Current sample at tIn = %1us is OLDER than last sample processed at tLast = %1us;")
                                .arg(at(10));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(tracker.processSample(sample(at(10), 0.0), &runs), int(rfOnTracker::SampleTooOld));
    QCOMPARE(tracker.processSample(sample(at(5), 0.0), &runs), int(rfOnTracker::SampleTooOld));
    QCOMPARE(tracker.state(), int(rfOnTracker::RfOn));
    // Rejected samples must leave no trace: state, last sample and average stay as they were, even
    // though both had 0 V.
    QCOMPARE(tracker.lastSample().time, at(10));
    QCOMPARE(tracker.runAverage(), before);
}

// A step of 3000 s (more than 2^31 microseconds) must not end at once.
void tst_runtracker::longStepDoesNotWrap()
{
    rfOnTracker tracker;
    // 3000 s are 3,000,000,000 microseconds, above the signed 32-bit limit of 2,147,483,647. A
    // wrapped value would be negative and end the step on an early sample.
    tracker.setRecipe(recipe({3000, 10}, 1000));
    QList<runRecord> runs;
    feed(tracker, stream("50x100"), runs);
    QCOMPARE(tracker.currentStep(), 0);
    QCOMPARE(tracker.recipeCycleState(), int(rfOnTracker::StepRunning));
}

// A run under a recipe without steps carries no step records, never those of an
// earlier run.
void tst_runtracker::recipeWithoutStepsGivesNoStepAverages()
{
    rfOnTracker tracker;
    tracker.setRecipe(recipe({1, 1}, 1000));
    QList<runRecord> runs;
    feed(tracker, stream("50x30 0x20"), runs);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).stepCount(), 2);
    QVERIFY(!runs.at(0).stepAt(0).isNull());

    Recipe empty;
    empty.setName(QStringLiteral("NoSteps"));
    tracker.setRecipe(empty);
    // The first stream used indexes 0 to 49, so these samples start at 100 to be newer than the
    // last one processed.
    for (int i = 0; i < 60; ++i)
        tracker.processSample(sample(at(100 + i), i < 30 ? 50.0 : 0.0), &runs);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(1).stepCount(), 0);
    QCOMPARE(runs.at(1).getRecipe().name(), QStringLiteral("NoSteps"));
    // The tracker's own step data must be gone as well, not just left out of the record.
    QVERIFY(tracker.stepSummary(0).isNull());
}

void tst_runtracker::runRecordAverageStep()
{
    DataTransaction s(1000, 5.0, 10.0, 1.0, 2.0);
    s.eventCounts[3] = 2;
    DataTransaction t(3000, 7.0, 30.0, 3.0, 4.0);
    t.eventCounts[3] = 5;
    // The null entries stand for steps without an average. They must not pull the means down:
    // voltage is (10 + 30) / 2 = 20, not 40 / 4.
    const runRecord r(100, 200, {DataTransaction(), s, DataTransaction(), t}, Recipe());
    const DataTransaction avg = r.averageStep();
    QCOMPARE(avg.time, quint64(2000));
    QCOMPARE(avg.voltage, 20.0);
    QCOMPARE(avg.currentImaginary, 3.0);
    QCOMPARE(avg.frequency, 0.0);
    QCOMPARE(avg.eventCounts[3], 7);
    // Valid indexes are 0 to 3; one past the end and a negative index both give a null record.
    QVERIFY(r.stepAt(4).isNull());
    QVERIFY(r.stepAt(-1).isNull());

    QVERIFY(runRecord(1, 2, {DataTransaction(), DataTransaction()}, Recipe()).averageStep().isNull());
    QCOMPARE(runRecord().duration(), quint64(15));
    // A record built from an average voltage has no steps or recipe and returns that voltage
    // unchanged.
    const runRecord threshold(100, 250, 5.5, 1.25);
    QCOMPARE(threshold.stepCount(), 0);
    QVERIFY(threshold.getRecipe().name().isEmpty());
    QCOMPARE(threshold.getAverageVoltage(), 5.5);
}

QTEST_GUILESS_MAIN(tst_runtracker)
#include "tst_runtracker.moc"
