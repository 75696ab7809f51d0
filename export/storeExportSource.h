#ifndef STOREEXPORTSOURCE_H
#define STOREEXPORTSOURCE_H

#include "arcEvent.h"
#include "csvExportWriter.h"
#include "dataBlock.h"
#include "lockedShare.h"

#include <QList>
#include <QVector>

class corvaneData;

// One sensor's export read from its store a block at a time. It takes the
// store's events, runs and block handles as they are when it is made and then
// needs the store no more: the saving thread may save the store meanwhile, new
// samples may arrive (those of the window arriving after it was made are not
// written) and the store may even be deleted.
class storeExportSource : public csvExportSource
{
public:
    // Samples and events of [selectionStart, selectionEnd), events of the filter's
    // types, runs starting in [dataStart, dataEnd). Reads every block of the
    // window once to count its samples.
    storeExportSource(corvaneData *store, quint64 selectionStart, quint64 selectionEnd,
                      quint64 dataStart, quint64 dataEnd, const QVector<eventType> &filter);

    unsigned sampleCount() const { return samples; }
    int runCount() const { return runList.size(); }
    // Pointers into the source's own list, valid while the source lives.
    const QVector<const arcEvent *> &events() const { return chosenEvents; }

    void readSamples(const std::function<bool(const QVector<DataTransaction> &)> &f) override;
    void readRuns(const std::function<void(const runRecord &)> &f) override;

private:
    struct blockPart
    {
        dataBlock block;
        int index = 0;   // position among the store's blocks
        int held = 0;    // samples the block held when counted: later ones are not read
        quint64 first = 0; // time span of its samples in the window
        quint64 last = 0;
    };

    quint64 from;
    quint64 to;
    // Blocks with samples in the window, in groups whose time spans do not meet,
    // the groups in time order and each group in block order.
    QVector<QVector<blockPart>> groups;
    unsigned samples = 0;
    lockedShare<QVector<arcEvent>> eventList;
    QVector<const arcEvent *> chosenEvents;
    QVector<runRecord> runList; // runs starting in [dataStart, dataEnd)
};

#endif
