#ifndef EVENTTYPE_H
#define EVENTTYPE_H

#include <QColor>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVector>

// Name given for an index outside the dictionary; the views show runs under it.
extern const QString runTypeName; // "Run"

// An event type: an index into the process-wide dictionary eventTypeNames.
// A type read from a file whose name the dictionary did not take (see
// eventTypeReader) is unlisted: it has the index of "NOTANEVENT" and keeps the
// name and index its file gave, which are written back unchanged.
class eventType
{
public:
    eventType() = default;                 // index 0, "E11"
    explicit eventType(int index) : m_index(index) {}
    // Removes every '"', then looks the name up (ignoring case) or appends it.
    explicit eventType(const QString &name);

    int index() const { return m_index; }
    // The dictionary's name, or "Run" for an index outside it.
    QString name() const;

    // What files hold for this type: the dictionary's name and index, or the
    // name and index read with an unlisted type.
    QString storedName() const;
    int storedIndex() const { return m_unlisted ? m_storedIndex : m_index; }
    bool isUnlisted() const { return m_unlisted; }

    // Compared by index: an unlisted type equals "NOTANEVENT".
    bool operator==(const eventType &other) const { return m_index == other.m_index; }
    bool operator!=(const eventType &other) const { return m_index != other.m_index; }
    bool operator<(const eventType &other) const { return m_index < other.m_index; }

private:
    friend class eventTypeReader;

    int m_index = 0;
    int m_storedIndex = -1;
    bool m_unlisted = false;
    QString m_storedName; // set when unlisted
};

Q_DECLARE_TYPEINFO(eventType, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(eventType)

// The dictionary of event-type names. One instance, never deleted. Safe to read
// from any thread while names are appended.
class eventTypeNames : public QObject
{
    Q_OBJECT
public:
    // What one file read can add (eventTypeReader): at most maxNamesPerFile
    // names. No name longer than maxNameLength is taken.
    static constexpr int maxNamesPerFile = 4096;
    static constexpr int maxNameLength = 256;
    // The room of the file reads that begin afterwards; maxNamesPerFile unless
    // a test sets another.
    static int namesPerFile();
    static void setNamesPerFile(int n);

    static eventTypeNames *instance();

    // The thirteen built-in names, in index order.
    static QStringList builtInNames();

    QString nameAt(int i) const;          // "Run" when i < 0 or i >= size
    int indexOf(const QString &name) const; // first match ignoring case, or -1
    // Appends an unknown name and emits dictionaryUpdated; a name too long to
    // be taken gives the index of "NOTANEVENT".
    int getOrAdd(const QString &name);
    // The same while room > 0, which each append lowers by one; -1 (nothing
    // added) when the name is unknown and cannot be taken.
    int getOrAdd(const QString &name, int &room);
    bool contains(const QString &name) const; // exact, case-sensitive
    int size() const;
    QStringList names() const;            // a copy of the whole list

    void resetDictionary();               // back to the built-in names; emits nothing
    void setDictionary(const QStringList &names); // emits nothing

signals:
    void dictionaryUpdated();

private:
    eventTypeNames();
    // Caller holds the lock.
    void rebuildLookup();
    int find(const QString &name) const;

    mutable QReadWriteLock m_lock;
    QStringList m_names;
    // Case-folded name -> index of its first entry.
    QHash<QString, int> m_lookup;
};

// Makes the types of the names that one file read meets. The file can add at
// most eventTypeNames::maxNamesPerFile names to the dictionary, which never
// shrinks; any other name it holds gives an unlisted type that keeps the name.
class eventTypeReader
{
public:
    // fileIndex: the type index the file gives with the name, if any.
    eventType type(const QString &name, int fileIndex = -1);
    // Names met that the dictionary did not take.
    int unlistedCount() const { return m_unlisted; }

private:
    int m_room = eventTypeNames::namesPerFile();
    int m_unlisted = 0;
};

// Plot colour per event type, fixed when first used.
class eventTypeColors
{
public:
    static eventTypeColors *instance();
    // Entry 0 (red) for an index outside the table.
    QColor colorAt(int i) const;
    int size() const { return m_colors.size(); }

private:
    eventTypeColors();
    QVector<QColor> m_colors;
};

// Marker symbols of the event types. The values are those of QwtSymbol::Style,
// so the views can static_cast; the core itself does not use Qwt.
enum class eMarkerStyle : int {
    NoSymbol = -1,
    Ellipse = 0,
    Rect = 1,
    Diamond = 2,
    Triangle = 3,
    DTriangle = 4,
    UTriangle = 5,
    LTriangle = 6,
    RTriangle = 7,
    Cross = 8,
    XCross = 9,
    HLine = 10,
    VLine = 11,
    Star1 = 12,
    Star2 = 13,
    Hexagon = 14
};

eMarkerStyle eventTypeMarkerStyle(int index);

#endif
