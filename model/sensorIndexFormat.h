#ifndef SENSORINDEXFORMAT_H
#define SENSORINDEXFORMAT_H

#include "arcEvent.h"
#include "dirlisting.h"
#include "runRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVarLengthArray>
#include <QVector>

// Lines shared by a sensor's "index.dat" and its "reanalysis.dat".
namespace sensorIndexFormat {

extern const QString runKey;          // "RFONEVENT"
constexpr char runKeyText[] = "RFONEVENT";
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

// Part of a line of an index file: UTF-8 bytes, not owned.
struct textSpan
{
    const char *data = nullptr;
    int size = 0;

    bool isEmpty() const { return size == 0; }
    // Case-sensitive, as on the decoded text.
    bool contains(const char *text) const;
    bool equals(const char *text) const;
    QString toString() const;
};

// The lines of an index text, each without its line feed.
class indexLines
{
public:
    // The bytes of a whole file; a UTF-8 byte order mark at the start is skipped.
    explicit indexLines(const QByteArray &bytes);
    // The lines a stream reads.
    explicit indexLines(QTextStream &stream);
    // The next line (valid until the next call); false at the end.
    bool next(textSpan &line);
    // Bytes not read yet (0 for a stream).
    qint64 remaining() const { return m_stream ? 0 : qint64(m_end - m_at); }

private:
    const char *m_at = nullptr;
    const char *m_end = nullptr;
    QTextStream *m_stream = nullptr;
    QByteArray m_line;
};

// The ';'-separated fields of one line.
class indexFields
{
public:
    void split(const textSpan &line);
    int size() const { return m_fields.size(); }
    const textSpan &at(int i) const { return m_fields.at(i); }
    // Empty beyond the last field.
    textSpan value(int i) const { return i >= 0 && i < size() ? m_fields.at(i) : textSpan(); }
    const textSpan &last() const { return m_fields.last(); }

private:
    QVarLengthArray<textSpan, 32> m_fields;
};

// A field read as a number, giving what the same conversion of its decoded
// text as a QString gives (0 when it is not one); plain digits are read in place.
quint64 toULongLong(const textSpan &field);
uint toUInt(const textSpan &field);
int toInt(const textSpan &field);
double toDouble(const textSpan &field);
// keyVersion of a field.
int keyVersion(const textSpan &key);

// name.toLower() and name.endsWith(suffix, Qt::CaseInsensitive), without the
// general case mapping where the names are ASCII.
QString lowerName(const QString &name);
// The same into out, whose room is used again.
void lowerName(const QString &name, QString &out);
bool endsWithIgnoringCase(const QString &name, const QString &suffix);

// One listing of a sensor folder, answering what an open asks of the folder.
// A listing that failed (the folder could not be opened, or its reading ended
// in an error) is logged once and is no evidence of anything: it lists no entry,
// and exists() looks at each name on its own, as QFileInfo::exists does.
class folderListing
{
public:
    folderListing() = default;
    explicit folderListing(const QString &folder);

    bool isListed() const { return m_listed; }
    const QVector<dirlisting::entry> &entries() const { return m_entries; }
    // As QFileInfo::exists on the folder and name: the name is listed (same case)
    // and, for a symbolic link, leads somewhere.
    bool exists(const QString &name) const { return exists(find(name), name); }
    // The same for the entry find(name) gave.
    bool exists(int entry, const QString &name) const;
    // Position of the entry of that name (same case), or -1 (always when not listed).
    int find(const QString &name) const;
    // True when the listing knows the entry is no regular file and leads to none
    // (a FIFO, a device, a folder, a link leading nowhere): nothing is to open it.
    bool isNotAFile(int entry) const;
    // An entry whose name the index names, as read (set by the reader).
    void setNamed(int entry);
    bool isNamed(int entry) const { return entry < m_named.size() && m_named.at(entry); }
    // True the first time a name is given, false after: an event file is read
    // once in an open, however many lines name it.
    bool firstRead(const QString &name);
    // Files and links to files, not hidden, whose name ends in extension ignoring case.
    int filesEndingIn(const QString &extension) const;
    // A file that is no link and not hidden: what the adoption looks at.
    static bool isPlainFile(const dirlisting::entry &entry);

private:
    QString m_folder;
    bool m_listed = false;
    QVector<dirlisting::entry> m_entries;
    mutable QHash<QString, int> m_byName; // made at the first look-up
    QVector<bool> m_named;
    QSet<QString> m_read;
};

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
