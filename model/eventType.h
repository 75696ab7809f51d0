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

    bool operator==(const eventType &other) const { return m_index == other.m_index; }
    bool operator!=(const eventType &other) const { return m_index != other.m_index; }
    bool operator<(const eventType &other) const { return m_index < other.m_index; }

private:
    int m_index = 0;
};

Q_DECLARE_TYPEINFO(eventType, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(eventType)

// The dictionary of event-type names. One instance, never deleted. Safe to read
// from any thread while names are appended.
class eventTypeNames : public QObject
{
    Q_OBJECT
public:
    // What files can add: the dictionary holds at most maxNames names, and
    // takes no name longer than maxNameLength.
    static constexpr int maxNames = 4096;
    static constexpr int maxNameLength = 256;

    static eventTypeNames *instance();

    // The thirteen built-in names, in index order.
    static QStringList builtInNames();

    QString nameAt(int i) const;          // "Run" when i < 0 or i >= size
    int indexOf(const QString &name) const; // first match ignoring case, or -1
    // Appends an unknown name and emits dictionaryUpdated; an unknown name the
    // dictionary cannot take (full, or the name too long) gives the index of
    // "NOTANEVENT".
    int getOrAdd(const QString &name);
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
    int m_refused = 0;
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
