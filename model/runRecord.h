#ifndef RUNRECORD_H
#define RUNRECORD_H

#include "DataTransaction.h"
#include "Recipe.h"

#include <QVector>

// One RF-on run: start and end, one averaged sample per recipe step and the
// recipe that was in force.
class runRecord
{
public:
    runRecord();
    // A run found by a threshold search: no steps, an empty recipe.
    runRecord(quint64 start, quint64 end, double averageVoltage, double averageCurrent);
    // A run timed against a recipe (run tracker, index reader).
    runRecord(quint64 start, quint64 end, const QVector<DataTransaction> &stepStatistics,
              const Recipe &recipe);

    quint64 getStart() const { return start; }
    quint64 getEnd() const { return end; }
    quint64 duration() const { return end - start; }

    int stepCount() const { return stepStatistics.size(); }
    // The record of step i; the null record when i is out of range.
    DataTransaction stepAt(int i) const;
    // Average of the step records that are not null; null when there are none.
    DataTransaction averageStep() const;
    const QVector<DataTransaction> &steps() const { return stepStatistics; }

    double getAverageVoltage() const { return averageVoltage; }
    double getAverageCurrent() const { return averageCurrent; }

    Recipe getRecipe() const { return recipe; }
    void setRecipe(const Recipe &r) { recipe = r; }

private:
    quint64 start;
    quint64 end;
    QVector<DataTransaction> stepStatistics;
    double averageVoltage;
    double averageCurrent;
    Recipe recipe;
};

#endif
