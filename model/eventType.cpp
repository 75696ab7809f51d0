#include "eventType.h"

#include <QCoreApplication>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

const QString runTypeName = QStringLiteral("Run");

eventType::eventType(const QString &name)
{
    QString cleaned = name;
    cleaned.remove(QLatin1Char('"'));
    m_index = eventTypeNames::instance()->getOrAdd(cleaned);
}

QString eventType::name() const
{
    return eventTypeNames::instance()->nameAt(m_index);
}

QStringList eventTypeNames::builtInNames()
{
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

static int findIgnoringCase(const QStringList &list, const QString &name)
{
    for (int i = 0; i < list.size(); ++i) {
        if (QString::compare(list.at(i), name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int eventTypeNames::indexOf(const QString &name) const
{
    QReadLocker locker(&m_lock);
    return findIgnoringCase(m_names, name);
}

int eventTypeNames::getOrAdd(const QString &name)
{
    int index;
    {
        QWriteLocker locker(&m_lock);
        index = findIgnoringCase(m_names, name);
        if (index >= 0)
            return index;
        m_names.append(name);
        index = m_names.size() - 1;
    }
    emit dictionaryUpdated();
    return index;
}

bool eventTypeNames::contains(const QString &name) const
{
    QReadLocker locker(&m_lock);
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
}

void eventTypeNames::setDictionary(const QStringList &names)
{
    QWriteLocker locker(&m_lock);
    if (m_names.isSharedWith(names))
        return;
    m_names = names;
}

eventTypeColors::eventTypeColors()
{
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
