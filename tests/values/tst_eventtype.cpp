/*
 * Checks the dictionary of event names, the event types looked up through it, their colours and
 * marker styles, and the reader that limits what one file may add. Dictionary and colour table are
 * single shared instances, so the order of calls matters: the colour table is made first, while 13
 * names exist, and the dictionary goes back to those 13 before each test function and data row.
 * Appended names therefore start at index 13. Signal spies count how often the dictionary reports
 * growth, and the last test reads and appends from several threads.
 */
#include <QtTest>

#include "eventType.h"

#include <qwt_symbol.h>

#include <atomic>
#include <memory>
#include <thread>

// The views cast the core's marker styles to Qwt's.
static_assert(int(eMarkerStyle::Ellipse) == int(QwtSymbol::Ellipse), "marker values");
// The cast goes by number alone, so a mismatch would draw a different symbol without any error;
// here it stops the build.
static_assert(int(eMarkerStyle::Rect) == int(QwtSymbol::Rect), "marker values");
static_assert(int(eMarkerStyle::Diamond) == int(QwtSymbol::Diamond), "marker values");
static_assert(int(eMarkerStyle::Triangle) == int(QwtSymbol::Triangle), "marker values");
static_assert(int(eMarkerStyle::DTriangle) == int(QwtSymbol::DTriangle), "marker values");
static_assert(int(eMarkerStyle::LTriangle) == int(QwtSymbol::LTriangle), "marker values");
static_assert(int(eMarkerStyle::RTriangle) == int(QwtSymbol::RTriangle), "marker values");
static_assert(int(eMarkerStyle::XCross) == int(QwtSymbol::XCross), "marker values");
static_assert(int(eMarkerStyle::VLine) == int(QwtSymbol::VLine), "marker values");
static_assert(int(eMarkerStyle::Star1) == int(QwtSymbol::Star1), "marker values");
static_assert(int(eMarkerStyle::Star2) == int(QwtSymbol::Star2), "marker values");
static_assert(int(eMarkerStyle::Hexagon) == int(QwtSymbol::Hexagon), "marker values");

// Lets the style travel through QVariant, which the data column and QFETCH in the markers test
// need.
Q_DECLARE_METATYPE(eMarkerStyle)

class tst_eventtype : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once, ahead of init() and the tests. Nothing resets the colour table
    // later, and colours() relies on its having 13 entries.
    void initTestCase()
    {
        // The colour table is fixed at first use: take it while only the built-in names exist.
        QCOMPARE(eventTypeColors::instance()->size(), 13);
    }
    // Runs before every test function and every data row. Without it, names appended by one test
    // would shift the indexes the next one expects.
    void init() { eventTypeNames::instance()->resetDictionary(); }

    void builtInDictionary()
    {
        eventTypeNames *d = eventTypeNames::instance();
        const QStringList expected{"E11", "E12", "E13", "E21", "E22", "E23", "E31", "E32",
                                   "E33", "NOTANEVENT", "E_PE", "SNAP", "E_ON"};
        QCOMPARE(d->names(), expected);
        // 12 is the last built-in index. Beyond either end the name is "Run", while a default
        // eventType has index 0.
        QCOMPARE(d->nameAt(12), QString("E_ON"));
        QCOMPARE(d->nameAt(13), QString("Run"));
        QCOMPARE(d->nameAt(-1), QString("Run"));
        QCOMPARE(eventType().name(), QString("E11"));
        QCOMPARE(eventType(40).name(), runTypeName);
    }

    // Names met one after the other: index given and whether the dictionary grew.
    void namesAreLookedUpOrAppended()
    {
        struct step { QString input; int index; int emitted; QString stored; };
        // The steps build on each other, so their order counts: the new names take 13, 14, 15 and
        // 16 in turn, which makes 17 in the end. The last pair shows that case is ignored for
        // letters outside ASCII too.
        const step steps[] = {
            {"E_ON", 12, 0, "E_ON"},
            {"e_on", 12, 0, "E_ON"},
            {"\"E11\"", 0, 0, "E11"},
            {"E99", 13, 1, "E99"},
            {"e99", 13, 0, "E99"},           // found ignoring case, keeps its letters
            {"\"\"", 14, 1, ""},             // only quotes: the empty name
            {"\"\"\"", 14, 0, ""},
            {"Strike", 15, 1, "Strike"},
            {QStringLiteral("\u00c9tincelle"), 16, 1, QStringLiteral("\u00c9tincelle")},
            {QStringLiteral("\u00e9TINCELLE"), 16, 0, QStringLiteral("\u00c9tincelle")},
        };
        QSignalSpy spy(eventTypeNames::instance(), SIGNAL(dictionaryUpdated()));
        for (const step &s : steps) {
            const eventType t(s.input);
            QCOMPARE(t.index(), s.index);
            QCOMPARE(spy.count(), s.emitted);
            QCOMPARE(t.name(), s.stored);
            spy.clear();
        }
        QCOMPARE(eventTypeNames::instance()->size(), 17);
        // The sensor client's test is exact.
        QVERIFY(eventTypeNames::instance()->contains("E99"));
        // contains() minds case while indexOf() does not, so the two can disagree about the same
        // name.
        QVERIFY(!eventTypeNames::instance()->contains("e99"));
        QCOMPARE(eventTypeNames::instance()->indexOf("strike"), 15);
        QCOMPARE(eventTypeNames::instance()->indexOf("nothing"), -1);
    }

    void replacingTheDictionaryEmitsNothing()
    {
        eventTypeNames *d = eventTypeNames::instance();
        QSignalSpy spy(d, SIGNAL(dictionaryUpdated()));
        // Neither call emits, so a listener to the signal does not learn that the list was
        // replaced, and indexes it kept may now mean other names.
        d->setDictionary({"A", "B"});
        QCOMPARE(d->nameAt(1), QString("B"));
        d->resetDictionary();
        QCOMPARE(d->size(), 13);
        QCOMPARE(spy.count(), 0);
    }

    void colours_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QColor>("color");
        QTest::newRow("E13") << 2 << QColor(Qt::red);
        QTest::newRow("E21") << 3 << QColor(Qt::green);
        QTest::newRow("E23") << 5 << QColor(Qt::green);
        QTest::newRow("E31") << 6 << QColor(Qt::blue);
        QTest::newRow("E_ON") << 12 << QColor(Qt::blue);
        // Indexes outside the table, above or below, get red, the same colour as E13.
        QTest::newRow("appended later") << 13 << QColor(Qt::red);
        QTest::newRow("negative") << -1 << QColor(Qt::red);
    }
    void colours()
    {
        QFETCH(int, index);
        QFETCH(QColor, color);
        // After the reset in init() this name gets index 13, one past the end of the colour table.
        eventType("LaterName"); // appended after the table was made
        QCOMPARE(eventTypeColors::instance()->colorAt(index), color);
    }

    void markers_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<eMarkerStyle>("style");
        // Listed in the order of the built-in names, index 0 to 12; a change of order on either
        // side breaks the pairing.
        const eMarkerStyle styles[] = {
            eMarkerStyle::Triangle, eMarkerStyle::Diamond, eMarkerStyle::Star1,
            eMarkerStyle::Ellipse, eMarkerStyle::Rect, eMarkerStyle::DTriangle,
            eMarkerStyle::RTriangle, eMarkerStyle::LTriangle, eMarkerStyle::XCross,
            eMarkerStyle::VLine, eMarkerStyle::Star2, eMarkerStyle::Hexagon, eMarkerStyle::Rect};
        for (int i = 0; i < 13; ++i)
            QTest::newRow(qPrintable(eventTypeNames::builtInNames().at(i))) << i << styles[i];
        // Outside 0 to 12 the style is VLine, which is also that of NOTANEVENT at index 9.
        QTest::newRow("13") << 13 << eMarkerStyle::VLine;
        QTest::newRow("-1") << -1 << eMarkerStyle::VLine;
    }
    void markers()
    {
        QFETCH(int, index);
        QFETCH(eMarkerStyle, style);
        QCOMPARE(eventTypeMarkerStyle(index), style);
    }

    // One file read adds at most maxNamesPerFile names, none longer than
    // maxNameLength. Any other name gives an unlisted type: it counts as
    // "NOTANEVENT" and keeps the name and index read for the files. The next
    // read has a room of its own; names the program makes are not bounded.
    void aFileAddsBoundedNames()
    {
        eventTypeNames *d = eventTypeNames::instance();
        const int notAnEvent = d->indexOf(QStringLiteral("NOTANEVENT"));
        const int room = eventTypeNames::maxNamesPerFile;
        QSignalSpy spy(d, SIGNAL(dictionaryUpdated()));
        eventTypeReader file;
        const QString tooLong(eventTypeNames::maxNameLength + 1, QLatin1Char('x'));
        // Must come before the call that warns. It also makes the test fail if the warning never
        // appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not added to the dictionary"));
        const eventType refused = file.type(tooLong, 77);
        QVERIFY(refused.isUnlisted());
        QVERIFY(refused == eventType(notAnEvent));
        QCOMPARE(refused.name(), QStringLiteral("NOTANEVENT"));
        QCOMPARE(refused.storedName(), tooLong);
        QCOMPARE(refused.storedIndex(), 77);
        // A name of exactly the greatest length is accepted and takes index 13. The refused one
        // used up no room, so this name and the room - 1 names of the loop fill it exactly.
        QCOMPARE(file.type(QString(eventTypeNames::maxNameLength, QLatin1Char('x'))).index(), 13);
        for (int i = 1; i < room; ++i)
            file.type(QStringLiteral("F%1").arg(i));
        QCOMPARE(spy.count(), room);
        QCOMPARE(d->size(), 13 + room);

        const eventType beyond = file.type(QStringLiteral("\"one more\""));
        QCOMPARE(beyond.index(), notAnEvent);
        QCOMPARE(beyond.storedName(), QStringLiteral("one more"));
        QCOMPARE(beyond.storedIndex(), -1);
        // With the room used up, names already in the dictionary are still found, whatever their
        // case.
        QCOMPARE(file.type(QStringLiteral("f100")).storedName(), QStringLiteral("F100"));
        QCOMPARE(file.type(QStringLiteral("E_ON")).storedIndex(), 12);
        // The name that was too long and the one beyond the room.
        QCOMPARE(file.unlistedCount(), 2);
        QCOMPARE(spy.count(), room);

        eventTypeReader next;
        const eventType listed = next.type(QStringLiteral("one more"), 5);
        QVERIFY(!listed.isUnlisted());
        QCOMPARE(listed.index(), 13 + room);
        // For a listed name the index read from the file, 5 here, gives way to the one in the
        // dictionary.
        QCOMPARE(listed.storedIndex(), 13 + room);
        // The constructor is not held to the per-file count, but a name that is too long still
        // becomes NOTANEVENT.
        QCOMPARE(eventType(QStringLiteral("two more")).index(), 14 + room);
        QCOMPARE(eventType(tooLong).index(), notAnEvent);
        d->resetDictionary();
        QCOMPARE(eventType(QStringLiteral("one more")).index(), 13);
    }

    // Readers on other threads while names are appended, and two appenders racing
    // on the same names.
    void concurrentReadsWhileAppending()
    {
        eventTypeNames *d = eventTypeNames::instance();
        const int count = 3000;
        auto spy = std::make_unique<QSignalSpy>(d, SIGNAL(dictionaryUpdated()));
        std::atomic<bool> stop{false};
        std::atomic<int> badReads{0};

        // Failures are counted, not checked with QCOMPARE, which on failure would merely return
        // from the lambda.
        auto reader = [&] {
            while (!stop.load()) {
                const QStringList all = d->names();
                for (int i = 13; i < all.size(); ++i) {
                    if (all.at(i) != QStringLiteral("N%1").arg(i - 13))
                        ++badReads;
                }
                // The list only grows while the readers run, so n - 1 stays a valid index even if
                // names arrive between the two calls. With n = 14 the last name is N0.
                const int n = d->size();
                if (n > 13 && d->nameAt(n - 1) != QStringLiteral("N%1").arg(n - 14))
                    ++badReads;
                if (d->indexOf(QStringLiteral("E_ON")) != 12)
                    ++badReads;
            }
        };
        std::thread r1(reader);
        std::thread r2(reader);
        for (int i = 0; i < count; ++i)
            d->getOrAdd(QStringLiteral("N%1").arg(i));
        // No check may stand between starting and joining the threads: a failed QCOMPARE returns,
        // and destroying a std::thread that was not joined ends the program.
        stop = true;
        r1.join();
        r2.join();
        QCOMPARE(badReads.load(), 0);
        QCOMPARE(spy->count(), count);
        QCOMPARE(d->size(), 13 + count);
        spy.reset(); // the adders below emit on their own threads

        // Two threads adding the same names: each name lands exactly once.
        d->resetDictionary();
        auto adder = [d] {
            for (int i = 0; i < 1000; ++i)
                d->getOrAdd(QStringLiteral("S%1").arg(i));
        };
        std::thread a1(adder);
        std::thread a2(adder);
        a1.join();
        a2.join();
        // Lookup and append must be one step under the lock; otherwise both threads could miss a
        // name and each add it, giving more than 1013.
        QCOMPARE(d->size(), 13 + 1000);
        // Neither thread moves on to the next name before the current one is in the list, so S0 to
        // S999 stand in order without gaps.
        QCOMPARE(d->indexOf("S999") - d->indexOf("S0"), 999);
    }
};

QTEST_GUILESS_MAIN(tst_eventtype)
#include "tst_eventtype.moc"
