#ifndef SENSORINDEXFORMAT_H
#define SENSORINDEXFORMAT_H

#include "arcEvent.h"
#include "runRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

// Lines shared by a sensor's "index.dat" and its "reanalysis.dat".
namespace sensorIndexFormat {

extern const QString runKey;          // "RFONEVENT"
extern const QString runKeyVersion1;  // "RFONEVENT_v1"
extern const QString backupPattern;   // "%1.bakup"
extern const QString configFileName;  // "config_last"

// Fields of one run step in the plain and in the version-1 run line.
constexpr int stepFieldsV0 = 12;
constexpr int stepFieldsV1 = 19;

// True when a run carries slot-2 values in any step.
bool hasSlot2Values(const runRecord &run);
// Run-line version to write: 1 when the store read version-1 (or later) lines
// or any run carries slot-2 values, else 0.
int writeVersion(int readVersion, const QList<runRecord> &runs);
// One line per run, each ended by a line feed.
void writeRunLines(QTextStream &stream, const QList<runRecord> &runs, int version);
// The line of one run, ended by a line feed, in UTF-8.
void appendRunLine(QByteArray &out, const runRecord &run, int version);

// Version of a run-line key: 0 for "RFONEVENT", n for "RFONEVENT_v<n>".
int keyVersion(const QString &key);

// "Event;<folderText>;<file>;<start>;<type>;<index>;<window>;" and the three
// summaries (time;frequency;voltage;real;imaginary), 22 fields, no line end.
QString eventLine(const arcEvent &event, const QString &folderText);
// The same in UTF-8, ended by a line feed.
void appendEventLine(QByteArray &out, const arcEvent &event, const QString &folderText);

// The number n of a file named "<prefix>_<n>.<extension>", or -1.
qint64 fileNumber(const QString &fileName);

// True when name is a plain file name (path-component check) ending in the
// extension (ignoring case); a refused name is logged with context.
bool isDataFileName(const QString &name, const QString &extension, const char *context);

// folder + "/" + name with every "//" made "/".
QString joinPath(const QString &folder, const QString &name);

// Writes a copy of source to target through a temporary file, with the
// source's modification time; false (target unchanged) when the source cannot
// be read or the copy not completed.
bool copyFileSafely(const QString &source, const QString &target);

// Gives the file at source the second name target (a hard link: no bytes are
// copied), replacing an older target; a copy where the file system has no
// hard links. False (target as it was, or gone) when neither could be made.
bool keepCommittedFile(const QString &source, const QString &target);

// True when the index file ends with its closing "End Events;" line.
bool indexIsComplete(const QString &path);

// The smallest and largest sample time among the complete records of a block
// file (layouts 1 to 4); false when the file cannot be read or holds no
// complete record.
bool blockFileSpan(const QString &path, quint64 &first, quint64 &last);

} // namespace sensorIndexFormat

#endif
