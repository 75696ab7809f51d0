/*
 * Checks eventFilterControl, a panel with a check box per event type and an All box. The tests
 * click boxes and compare three things that must agree: the ticks, the state of the All box and
 * the list sent by newFilter. The boxes come from the process-wide eventTypeNames dictionary, and
 * refreshDisplay() rebuilds them. The tests run in the order written, which matters because the
 * last one adds names to that dictionary.
 */
#include <QtTest>

#include "eventFilterControl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QVBoxLayout>

namespace {

QStringList typeNames(const QVector<eventType>& types)
{
    QStringList names;
    for (const eventType& t : types)
        names << t.name();
    return names;
}

QCheckBox* boxNamed(eventFilterControl& f, const QString& name)
{
    for (QCheckBox* box : qAsConst(f.typeBoxes)) {
        if (box->text() == name)
            return box;
    }
    return nullptr;
}

// Gives column as x and row as y, or (-1, -1) for a box outside the grid, such as one that
// belowGrid() lists.
QPoint gridPosition(eventFilterControl& f, const QString& name)
{
    const int i = f.displayLayout->indexOf(boxNamed(f, name));
    if (i < 0)
        return QPoint(-1, -1);
    int row, column, rowSpan, columnSpan;
    f.displayLayout->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
    return QPoint(column, row);
}

QStringList belowGrid(eventFilterControl& f)
{
    QStringList names;
    for (int i = 0; i < f.verticalLayout->count(); ++i) {
        // Nested layouts and spacers have no widget, so the cast gives null and they are passed
        // over.
        if (auto* box = qobject_cast<QCheckBox*>(f.verticalLayout->itemAt(i)->widget()))
            names << box->text();
    }
    return names;
}

} // namespace

class tst_eventfilter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments by meta type and can record newFilter only once this
        // name is registered.
        qRegisterMetaType<QVector<eventType>>("QVector<eventType>");
    }

    void construction()
    {
        QSignalSpy spy(eventTypeNames::instance(), SIGNAL(dictionaryUpdated()));
        eventFilterControl f;
        QCOMPARE(f.objectName(), QString("eventFilterControl"));
        QCOMPARE(f.windowTitle(), QString("Form"));
        QCOMPARE(f.checkAll->text(), QString("All"));
        QCOMPARE(f.checkAll->checkState(), Qt::Checked);
        QCOMPARE(f.typeBoxes.size(), 13);
        for (QCheckBox* box : qAsConst(f.typeBoxes))
            QVERIFY(box->isChecked());
        QCOMPARE(typeNames(f.boxTypes), eventTypeNames::builtInNames());

        // The first digit picks the column, and the boxes of a column run downwards: E21 is at
        // column 1, row 0. Names that do not fit this pattern go below the grid.
        QCOMPARE(gridPosition(f, "E11"), QPoint(0, 0));
        QCOMPARE(gridPosition(f, "E13"), QPoint(0, 2));
        QCOMPARE(gridPosition(f, "E21"), QPoint(1, 0));
        QCOMPARE(gridPosition(f, "E33"), QPoint(2, 2));
        QCOMPARE(belowGrid(f), QStringList({"NOTANEVENT", "E_PE", "SNAP", "E_ON"}));

        QCOMPARE(boxNamed(f, "E12")->toolTip(),
                 QString("Min. Arc Amplitude: 2% | Max. Event Length: 1us"));
        QCOMPARE(boxNamed(f, "E21")->toolTip(),
                 QString("Min. Arc Amplitude: 1% | Max. Event Length: 2us"));
        QVERIFY(boxNamed(f, "E_PE")->toolTip().isEmpty());
        // Building the control must only read the dictionary, not add to it.
        QCOMPARE(spy.count(), 0);
    }

    void rebuildResetsChoice()
    {
        eventFilterControl f;
        boxNamed(f, "E22")->click();
        boxNamed(f, "SNAP")->click();
        // Created after the two clicks, so it counts just the signal of the rebuild: one for the
        // whole rebuild, not one per box.
        QSignalSpy spy(&f, SIGNAL(newFilter(QVector<eventType>)));
        f.refreshDisplay();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(typeNames(spy.at(0).at(0).value<QVector<eventType>>()),
                 eventTypeNames::builtInNames());
        QCOMPARE(f.typeBoxes.size(), 13);
        // 13 type boxes and the All box. Boxes given to deleteLater() would still be children
        // here, as no event loop has run since the rebuild.
        QCOMPARE(f.findChildren<QCheckBox*>().size(), 14); // old boxes deleted
        QCOMPARE(f.checkAll->checkState(), Qt::Checked);
    }

    // Clicks, each row a sequence of boxes to click ("All" for the all box).
    void clicks_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<int>("allState");
        QTest::addColumn<int>("chosen");
        QTest::newRow("untick E22") << QStringList{"E22"} << int(Qt::PartiallyChecked) << 12;
        QTest::newRow("tick it again") << QStringList{"E22", "E22"} << int(Qt::Checked) << 13;
        QStringList every = eventTypeNames::builtInNames();
        QTest::newRow("untick every box") << every << int(Qt::Unchecked) << 0;
        QTest::newRow("All from partial") << QStringList{"E22", "All"} << int(Qt::Checked) << 13;
        QTest::newRow("All from checked") << QStringList{"All"} << int(Qt::Unchecked) << 0;
        // A tristate QCheckBox steps from unchecked to partial by itself; here one click must lead
        // straight to checked.
        QTest::newRow("All from unchecked") << QStringList{"All", "All"} << int(Qt::Checked) << 13;
        QTest::newRow("All after unticking every box") << every + QStringList{"All"}
                                                       << int(Qt::Checked) << 13;
    }
    void clicks()
    {
        QFETCH(QStringList, clicks);
        QFETCH(int, allState);
        QFETCH(int, chosen);
        eventFilterControl f;
        QSignalSpy spy(&f, SIGNAL(newFilter(QVector<eventType>)));
        for (const QString& name : clicks)
            (name == "All" ? f.checkAll : boxNamed(f, name))->click();
        // One signal per click, even when a click on All changes 13 boxes at once.
        QCOMPARE(spy.count(), clicks.size());
        QCOMPARE(int(f.checkAll->checkState()), allState);
        const QVector<eventType> last = spy.last().at(0).value<QVector<eventType>>();
        QCOMPARE(last.size(), chosen);
        int checked = 0;
        // typeBoxes and boxTypes run in parallel. Walking them while counting the ticked boxes
        // checks that the signal lists exactly the ticked types: with E22 unticked, the type after
        // it moves up one place in the list.
        for (int i = 0; i < f.typeBoxes.size(); ++i) {
            if (f.typeBoxes.at(i)->isChecked()) {
                QCOMPARE(last.at(checked), f.boxTypes.at(i)); // dictionary order
                ++checked;
            }
        }
        QCOMPARE(checked, chosen);
    }

    // Changes the process-wide dictionary: keep it last.
    void rebuildAfterDictionaryGrows()
    {
        eventFilterControl f;
        // Creating an eventType with a new name is enough to enter it in the dictionary. The
        // control already exists, so the refresh has to pick up both names.
        eventType("MY_E_PE_X");
        eventType("E44");
        QSignalSpy spy(&f, SIGNAL(newFilter(QVector<eventType>)));
        f.refreshDisplay();
        QCOMPARE(f.typeBoxes.size(), 15);
        QCOMPARE(belowGrid(f), QStringList({"NOTANEVENT", "E_PE", "SNAP", "E_ON", "MY_E_PE_X"}));
        // Row 0, not row 3: the second digit does not set the row, and E44 is the first box of its
        // column.
        QCOMPARE(gridPosition(f, "E44"), QPoint(3, 0));
        for (QCheckBox* box : qAsConst(f.typeBoxes))
            QVERIFY(box->toolTip().isEmpty());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<QVector<eventType>>().size(), 15);
        QCOMPARE(f.checkAll->checkState(), Qt::Checked);
    }
};

QTEST_MAIN(tst_eventfilter)
#include "tst_eventfilter.moc"
