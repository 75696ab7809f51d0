/*
 * Keeps one process-wide list of event-type names behind a read-write lock, so that an event type
 * can be a plain index into it. Names from callers and from files lose their quotes, then are
 * looked up by case-folded key and appended when unknown, which signals listeners. File reads go
 * through a reader with a limited number of additions; a name refused there keeps its own text and
 * index for writing back. Colours and markers are chosen from the same index, so they depend on
 * the order of the built-in names.
 */
#include "eventType.h"

#include <QCoreApplication>
#include <QDebug>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include <atomic>

const QString runTypeName = QStringLiteral("Run");

eventType::eventType(const QString &name)
{
    QString cleaned = name;
    cleaned.remove(QLatin1Char('"'));
    // A name over maxNameLength gets the index of "NOTANEVENT" here and its text is not kept,
    // unlike in eventTypeReader::type.
    m_index = eventTypeNames::instance()->getOrAdd(cleaned);
}

QString eventType::name() const
{
    return eventTypeNames::instance()->nameAt(m_index);
}

QString eventType::storedName() const
{
    return m_unlisted ? m_storedName : name();
}

eventType eventTypeReader::type(const QString &name, int fileIndex)
{
    QString cleaned = name;
    cleaned.remove(QLatin1Char('"'));
    eventTypeNames *names = eventTypeNames::instance();
    // m_room is passed by reference, so the additions of all calls on this reader draw on one
    // allowance.
    const int index = names->getOrAdd(cleaned, m_room);
    if (index >= 0)
        return eventType(index);
    // Only the first refused name is logged; later ones are just counted.
    if (m_unlisted++ == 0)
        qWarning().noquote() << QStringLiteral(
                                    "Event type name \"%1\" (%2 characters) not added to the "
                                    "dictionary: shown as NOTANEVENT, kept for its file")
                                    .arg(cleaned.left(64))
                                    .arg(cleaned.size());
    // indexOf gives -1 when setDictionary installed a list without "NOTANEVENT"; index 0 is used
    // then.
    eventType t(qMax(names->indexOf(QStringLiteral("NOTANEVENT")), 0));
    t.m_unlisted = true;
    t.m_storedName = cleaned;
    t.m_storedIndex = fileIndex;
    return t;
}

QStringList eventTypeNames::builtInNames()
{
    // The position is the index: "E11" is 0, "NOTANEVENT" 9 and "E_ON" 12. Reordering would change
    // the colours and markers, which are picked by number.
    return {QStringLiteral("E11"), QStringLiteral("E12"), QStringLiteral("E13"),
            QStringLiteral("E21"), QStringLiteral("E22"), QStringLiteral("E23"),
            QStringLiteral("E31"), QStringLiteral("E32"), QStringLiteral("E33"),
            QStringLiteral("NOTANEVENT"), QStringLiteral("E_PE"), QStringLiteral("SNAP"),
            QStringLiteral("E_ON")};
}

eventTypeNames::eventTypeNames()
    : QObject(nullptr)
{
    resetDictionary();
    // Signals are meant for the GUI thread's objects: live there even when the
    // first use happens on another thread.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && app->thread() != QThread::currentThread())
        moveToThread(app->thread());
}

namespace {
std::atomic<int> fileRoom{eventTypeNames::maxNamesPerFile};
}

int eventTypeNames::namesPerFile()
{
    return fileRoom.load(std::memory_order_relaxed);
}

void eventTypeNames::setNamesPerFile(int n)
{
    fileRoom.store(n, std::memory_order_relaxed);
}

eventTypeNames *eventTypeNames::instance()
{
    static eventTypeNames *const names = new eventTypeNames();
    return names;
}

QString eventTypeNames::nameAt(int i) const
{
    QReadLocker locker(&m_lock);
    if (i < 0 || i >= m_names.size())
        return runTypeName;
    return m_names.at(i);
}

// Caller holds the lock.
void eventTypeNames::rebuildLookup()
{
    m_lookup.clear();
    m_lookup.reserve(m_names.size());
    for (int i = 0; i < m_names.size(); ++i) {
        const QString key = m_names.at(i).toCaseFolded();
        // The first of several names differing only in case wins: with "SNAP" at 11 and "snap" at
        // 13, both look up as 11.
        if (!m_lookup.contains(key))
            m_lookup.insert(key, i);
    }
}

// First entry equal to name ignoring case, or -1. Caller holds the lock.
int eventTypeNames::find(const QString &name) const
{
    return m_lookup.value(name.toCaseFolded(), -1);
}

int eventTypeNames::indexOf(const QString &name) const
{
    QReadLocker locker(&m_lock);
    return find(name);
}

int eventTypeNames::getOrAdd(const QString &name)
{
    // Room for the single append this call can make, so -1 comes back only for an unknown name
    // that is too long.
    int room = 1;
    const int index = getOrAdd(name, room);
    return index >= 0 ? index : qMax(indexOf(QStringLiteral("NOTANEVENT")), 0);
}

int eventTypeNames::getOrAdd(const QString &name, int &room)
{
    int index;
    {
        // One write lock spans the search and the append, so two threads adding the same name get
        // one entry. A known name returns before the room check and uses none.
        QWriteLocker locker(&m_lock);
        index = find(name);
        if (index >= 0)
            return index;
        if (room <= 0 || name.size() > maxNameLength)
            return -1;
        --room;
        m_names.append(name);
        index = m_names.size() - 1;
        m_lookup.insert(name.toCaseFolded(), index);
    }
    // Emitted after the lock is released, since a directly connected slot that reads the
    // dictionary would otherwise deadlock on this non-recursive lock.
    emit dictionaryUpdated();
    return index;
}

bool eventTypeNames::contains(const QString &name) const
{
    QReadLocker locker(&m_lock);
    // Unlike indexOf, "snap" is not found here when only "SNAP" is listed.
    return m_names.contains(name, Qt::CaseSensitive);
}

int eventTypeNames::size() const
{
    QReadLocker locker(&m_lock);
    return m_names.size();
}

QStringList eventTypeNames::names() const
{
    QReadLocker locker(&m_lock);
    return m_names;
}

void eventTypeNames::resetDictionary()
{
    QStringList fresh = builtInNames();
    QWriteLocker locker(&m_lock);
    m_names = fresh;
    rebuildLookup();
}

void eventTypeNames::setDictionary(const QStringList &names)
{
    QWriteLocker locker(&m_lock);
    // True only when both lists share the same data; an equal but separate list is still
    // installed.
    if (m_names.isSharedWith(names))
        return;
    m_names = names;
    rebuildLookup();
}

eventTypeColors::eventTypeColors()
{
    // The table is sized once, so names added later get entry 0's colour.
    const int n = eventTypeNames::instance()->size();
    m_colors.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (i <= 2)
            m_colors.append(QColor(Qt::red));
        else if (i <= 5)
            m_colors.append(QColor(Qt::green));
        else
            m_colors.append(QColor(Qt::blue));
    }
}

eventTypeColors *eventTypeColors::instance()
{
    static eventTypeColors *const colors = new eventTypeColors();
    return colors;
}

QColor eventTypeColors::colorAt(int i) const
{
    if (i < 0 || i >= m_colors.size())
        return m_colors.isEmpty() ? QColor(Qt::red) : m_colors.at(0);
    return m_colors.at(i);
}

eMarkerStyle eventTypeMarkerStyle(int index)
{
    switch (index) {
    case 0: return eMarkerStyle::Triangle;
    case 1: return eMarkerStyle::Diamond;
    case 2: return eMarkerStyle::Star1;
    case 3: return eMarkerStyle::Ellipse;
    case 4: return eMarkerStyle::Rect;
    case 5: return eMarkerStyle::DTriangle;
    case 6: return eMarkerStyle::RTriangle;
    case 7: return eMarkerStyle::LTriangle;
    case 8: return eMarkerStyle::XCross;
    case 9: return eMarkerStyle::VLine;
    case 10: return eMarkerStyle::Star2;
    case 11: return eMarkerStyle::Hexagon;
    case 12: return eMarkerStyle::Rect;
    default: return eMarkerStyle::VLine;
    }
}
