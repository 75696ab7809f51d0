/*
 * Tests the overlay table widget, which keeps a list of runs and a list of events and shows one of
 * them at a time as rows with check boxes. Small helpers build items at known times and read the
 * visible cells and boxes back, while signal spies record what the widget announces. Most checks
 * compare three things that may differ: the stored items, the rows on screen and the copies sent
 * with itemStateChanged. The tests share no table, so each one that needs a widget builds its own
 * and, where rows matter, must choose a list with setListType first.
 */
#include <QtTest>

#include "DataOverlayTableWidget.h"
#include "DataTransaction.h"
#include "layouttestutil.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

namespace {

// 2024-05-17 10:00:00 UTC in µs; the tests run in Europe/Berlin (UTC+2 then).
constexpr quint64 baseUs = 1715940000000000ULL;
constexpr quint64 secondUs = 1000000ULL;

// Run n fills the second from n to n + 1 after baseUs, so runs with different n have different
// time texts and are not refused as duplicates. Type -1 marks a run.
DataOverlayTableItem runItem(int n)
{
    return DataOverlayTableItem(-1, baseUs + quint64(n) * secondUs, baseUs + quint64(n + 1) * secondUs,
                                QStringLiteral("Recipe%1").arg(n), QStringLiteral("KX507-1"));
}

// Event n starts at the same microsecond as run n and therefore has the same time text, which the
// tests use to show that the two lists are kept apart. It lasts 500 µs, and its sensor name
// differs from that of the runs.
DataOverlayTableItem eventItem(int n, int type = 4)
{
    return DataOverlayTableItem(type, baseUs + quint64(n) * secondUs, baseUs + quint64(n) * secondUs + 500,
                                QStringLiteral("-"), QStringLiteral("KX507-2"));
}

// The box is a cell widget in column 0, not an item, so the row must exist in the table. The cast
// gives null if that cell holds something else.
QCheckBox *boxAt(DataOverlayTableWidget &t, int row)
{
    return qobject_cast<QCheckBox *>(t.tableWidget->cellWidget(row, 0));
}

// Finds the column by its header text, so the tests don't depend on the column order. A cell
// without an item gives an empty string and an unknown header a marker text, so that a failed
// comparison tells the two apart.
QString cell(DataOverlayTableWidget &t, int row, const QString &header)
{
    for (int c = 0; c < t.tableWidget->columnCount(); ++c) {
        if (t.tableWidget->horizontalHeaderItem(c)->text() == header) {
            QTableWidgetItem *item = t.tableWidget->item(row, c);
            return item ? item->text() : QString();
        }
    }
    return QStringLiteral("<no column>");
}

// Reads what the boxes on screen show. This can differ from the stored shown flags, as after
// showAllItems, so tests that care about both check itemAt as well.
QList<bool> boxStates(DataOverlayTableWidget &t)
{
    QList<bool> states;
    for (int r = 0; r < t.tableWidget->rowCount(); ++r)
        states << boxAt(t, r)->isChecked();
    return states;
}

// Takes the item out of the first argument of the i-th itemStateChanged signal; the second
// argument, the deleted flag, is read separately. It works on a spy of that signal only.
DataOverlayTableItem spiedItem(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<DataOverlayTableItem>();
}

} // namespace

// Qt Test runs initTestCase before the other slots and calls a test once for each row of the _data
// slot that bears its name.
class tst_overlaytable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void itemTimeTextAndIdentity_data();
    void itemTimeTextAndIdentity();
    void addItemAcceptsAndRefuses();
    void colourIsTheListCountAtAppend();
    void rowsFollowTheShownList();
    void tableLook();
    void columnsFitTheirTexts_data();
    void columnsFitTheirTexts();
    void showAllAndHideAllAnnounceCopies();
    void listSwitchRestoresStoredFlags();
    void checkBoxActsOnItsOwnRow();
    void removeButtonsAffectTheShownListOnly();
    void removeRowsOnlyKeepsItems();
    void clearAllListsEmptiesBothLists();
};

void tst_overlaytable::initTestCase()
{
    // The string-based spies store signal arguments as QVariant and look their types up by name at
    // run time; without this registration they could not record the item.
    qRegisterMetaType<DataOverlayTableItem>("DataOverlayTableItem");
}

void tst_overlaytable::itemTimeTextAndIdentity_data()
{
    QTest::addColumn<quint64>("start");
    QTest::addColumn<QString>("timeText");

    // 123456 µs is cut to 123 ms, and 10:00 UTC reads 12:00 in local summer time.
    QTest::newRow("summer time") << baseUs + 123456 << "17-05-2024 12:00:00.123";
    QTest::newRow("microseconds truncate") << baseUs + 999999 << "17-05-2024 12:00:00.999";
    // This is 2023-12-31 23:59:59.999 UTC; one hour of winter offset moves it into the next day
    // and year.
    QTest::newRow("winter time") << quint64(1704067199999000ULL) << "01-01-2024 00:59:59.999";
    QTest::newRow("epoch") << quint64(0) << "01-01-1970 01:00:00.000";
}

void tst_overlaytable::itemTimeTextAndIdentity()
{
    QFETCH(quint64, start);
    QFETCH(QString, timeText);

    const DataOverlayTableItem item(3, start, start + 10, QStringLiteral("R"), QStringLiteral("S"));
    QCOMPARE(item.timeText, timeText);
    // A new item is hidden and has no valid colour; it gets its colour when addItem accepts it.
    QCOMPARE(item.shown, false);
    QVERIFY(!item.color.isValid());
    QCOMPARE(item.type, 3);
    QCOMPARE(item.end, start + 10);

    // Equal by start and type only.
    QVERIFY(item == DataOverlayTableItem(3, start, start + 99, QStringLiteral("X"), QStringLiteral("Y")));
    // One differing key, type here and start below, is enough to make two items unequal, although
    // the time text of the second pair is the same.
    QVERIFY(item != DataOverlayTableItem(4, start, start + 10, QStringLiteral("R"), QStringLiteral("S")));
    QVERIFY(item != DataOverlayTableItem(3, start + 1, start + 10, QStringLiteral("R"), QStringLiteral("S")));
}

void tst_overlaytable::addItemAcceptsAndRefuses()
{
    DataOverlayTableWidget table;
    // The signal carries the number of runs first and of events second.
    QSignalSpy counts(&table, SIGNAL(overlayTableUpdated(int, int)));

    for (int n = 0; n < 100; ++n) {
        // A named, changeable item is passed because addItem writes the chosen colour back into
        // it.
        DataOverlayTableItem item = runItem(n);
        QVERIFY(table.addItem(item, overlayRunsList));
        QColor expected;
        // The hue steps by 42 and wraps at 255: n = 6 gives 252, n = 7 gives 294 - 255 = 39.
        // Saturation and value are the same for all items.
        expected.setHsv((42 * n) % 255, 127, 192, 255);
        QCOMPARE(item.color, expected);                          // the caller's item
        QCOMPARE(table.itemAt(n, overlayRunsList).color, expected); // the stored copy
    }
    QCOMPARE(counts.count(), 100);
    QCOMPARE(counts.last(), (QList<QVariant>{100, 0}));
    // 42 * 99 = 4158, and 4158 % 255 = 78, so the last hue has wrapped 16 times.
    QCOMPARE(table.itemAt(99, overlayRunsList).color.hue(), (42 * 99) % 255);

    // Full list: refused, nothing changes.
    DataOverlayTableItem extra = runItem(100);
    // Run 100 starts 100 seconds after run 0, so its time text is new and the limit of 100 items
    // is the one reason to refuse it. The invalid colour below shows that a refused item is left
    // untouched.
    QVERIFY(!table.addItem(extra, overlayRunsList));
    QVERIFY(!extra.color.isValid());
    QCOMPARE(table.itemCount(overlayRunsList), 100);
    QCOMPARE(counts.count(), 100);

    // Same time text in the same list: refused whatever the type and sensor.
    DataOverlayTableItem first = eventItem(0, 4);
    QVERIFY(table.addItem(first, overlayEventsList));
    // Starts 999 µs after the first event, which still truncates to the same millisecond. Type and
    // start differ, so the items are unequal by operator==, and the refusal must come from the
    // time text.
    DataOverlayTableItem sameMs(7, baseUs + 999, baseUs + 5000, QStringLiteral("other"),
                                QStringLiteral("other sensor"));
    QCOMPARE(sameMs.timeText, first.timeText);
    QVERIFY(!table.addItem(sameMs, overlayEventsList));
    QCOMPARE(table.itemCount(overlayEventsList), 1);

    // A run and an event with the same time text live in separate lists.
    DataOverlayTableWidget other;
    DataOverlayTableItem run = runItem(0);
    DataOverlayTableItem event = eventItem(0);
    QVERIFY(other.addItem(run, overlayRunsList));
    QVERIFY(other.addItem(event, overlayEventsList));
    QCOMPARE(other.itemCount(overlayRunsList), 1);
    QCOMPARE(other.itemCount(overlayEventsList), 1);
}

// The colour index is the length of the list at the time of adding, not a running number, so after
// a removal a new item can get a colour that is already in use.
void tst_overlaytable::colourIsTheListCountAtAppend()
{
    DataOverlayTableWidget table;
    // removeItemFromTable takes a row of the shown list, so the runs have to be on screen before
    // one can be removed.
    table.setListType(overlayRunsList);
    for (int n = 0; n < 3; ++n) {
        DataOverlayTableItem item = runItem(n);
        table.addItem(item, overlayRunsList);
    }
    // Leaves runs 1 and 2 with the colours of index 1 and 2. The list now has two items, so the
    // next one gets index 2 as well, hue 84, the same as its neighbour.
    table.removeItemFromTable(0, true);

    DataOverlayTableItem next = runItem(3);
    QVERIFY(table.addItem(next, overlayRunsList));
    QCOMPARE(next.color, table.overlayColor(2));
    QCOMPARE(table.itemAt(1, overlayRunsList).color, table.overlayColor(2));
    QCOMPARE(table.itemAt(2, overlayRunsList).color, table.overlayColor(2));

    // Written out as numbers, so that the check doesn't repeat the formula it tests.
    const QList<int> firstHues{0, 42, 84, 126, 168, 210, 252, 39, 81, 123};
    for (int n = 0; n < firstHues.size(); ++n)
        QCOMPARE(table.overlayColor(n).hue(), firstHues.at(n));
}

void tst_overlaytable::rowsFollowTheShownList()
{
    DataOverlayTableWidget table;
    // -1 means that no list has been chosen; items can be added in this state, but no rows are
    // made for them.
    QCOMPARE(table.listType(), -1);

    DataOverlayTableItem a = runItem(0);
    DataOverlayTableItem b = runItem(1);
    DataOverlayTableItem e = eventItem(5, 4);
    table.addItem(a, overlayRunsList);
    table.addItem(b, overlayRunsList);
    table.addItem(e, overlayEventsList);
    QCOMPARE(table.tableWidget->rowCount(), 0); // no list shown yet

    table.setListType(overlayRunsList);
    QCOMPARE(table.tableWidget->rowCount(), 2);
    QCOMPARE(cell(table, 0, "Timestamp"), a.timeText);
    QCOMPARE(cell(table, 1, "Timestamp"), b.timeText);
    QCOMPARE(cell(table, 0, "Type"), QStringLiteral("Run"));
    QCOMPARE(cell(table, 1, "Recipe"), QStringLiteral("Recipe1"));
    QCOMPARE(cell(table, 1, "Sensor"), QStringLiteral("KX507-1"));
    QCOMPARE(boxStates(table), (QList<bool>{false, false}));

    // Adding to the shown list adds a row; to the other list, none.
    DataOverlayTableItem c = runItem(2);
    table.addItem(c, overlayRunsList);
    // Type 8 is used beside type 4 so that the Type column is checked with two different event
    // names.
    DataOverlayTableItem e2 = eventItem(6, 8);
    table.addItem(e2, overlayEventsList);
    QCOMPARE(table.tableWidget->rowCount(), 3);
    QCOMPARE(cell(table, 2, "Timestamp"), c.timeText);

    // Switching rebuilds the rows from the stored events, including the one added while the runs
    // were on screen.
    table.setListType(overlayEventsList);
    QCOMPARE(table.listType(), int(overlayEventsList));
    QCOMPARE(table.tableWidget->rowCount(), 2);
    QCOMPARE(cell(table, 0, "Type"), QStringLiteral("E22"));
    QCOMPARE(cell(table, 1, "Type"), QStringLiteral("E33"));
    QCOMPARE(cell(table, 1, "Recipe"), QStringLiteral("-"));
}

// Pins the fixed look of the widget: names, size, headers, style sheets and button texts. A
// deliberate change of any of these has to be made here too.
void tst_overlaytable::tableLook()
{
    DataOverlayTableWidget table;
    QCOMPARE(table.objectName(), QStringLiteral("DataOverlayTableWidget"));
    QCOMPARE(table.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(table.size(), QSize(249, 585));

    QStringList headers;
    for (int c = 0; c < table.tableWidget->columnCount(); ++c)
        headers << table.tableWidget->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"On", "Timestamp", "Type", "Recipe", "Sensor"}));

    QVERIFY(!table.tableWidget->horizontalHeader()->sectionsClickable());
    QVERIFY(table.tableWidget->verticalHeader()->isHidden());
    QVERIFY(table.tableWidget->showGrid());
    QCOMPARE(table.tableWidget->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(table.tableWidget->alternatingRowColors());
    QCOMPARE(table.tableWidget->styleSheet(),
             QStringLiteral("QTableView { alternate-background-color:#e8f6ff; }QHeaderView::section { "
                            "background-color:#dbf1ff; }QTableCornerButton::section { border: 1px "
                            "outset black; color: black; background:#dbf1ff; }"));
    QCOMPARE(table.styleSheet(),
             QStringLiteral("QCheckBox{margin-left:10%;}QCheckBox::indicator{width: 13px; height: 13px;}"
                            "QCheckBox::indicator:checked{image: url(:/images/Images/selected2.png);}"
                            "QCheckBox::indicator:unchecked:pressed{image: url(:/images/Images/"
                            "selected.png);}QCheckBox::indicator:unchecked{image: url(:/images/Images/"
                            "deselected.png);}"));
    QCOMPARE(table.showAllButton->text(), QStringLiteral("Show All"));
    QCOMPARE(table.b_remove->text(), QStringLiteral("Remove"));
    QCOMPARE(table.b_removeAll->text(), QStringLiteral("Remove All"));
    // 25 pixels high, and as wide as their texts need.
    for (QPushButton *b : {table.b_remove, table.b_removeAll}) {
        QCOMPARE(b->maximumHeight(), 25);
        QVERIFY2(b->maximumWidth() >= b->sizeHint().width(), qPrintable(b->text()));
    }
}

void tst_overlaytable::columnsFitTheirTexts_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("scrolls");
    // As narrow as the plot gives it, and room to spare.
    QTest::newRow("narrow") << 305 << true;
    QTest::newRow("wide") << 1200 << false;
}

void tst_overlaytable::columnsFitTheirTexts()
{
    QFETCH(int, width);
    QFETCH(bool, scrolls);
    DataOverlayTableWidget table;
    // The fixed width decides whether the columns fit: at 305 pixels they are wider than the view
    // and the horizontal scroll bar must appear, at 1200 it must not.
    table.setFixedWidth(width);
    table.setListType(overlayRunsList);
    for (int n = 0; n < 3; ++n) {
        DataOverlayTableItem item(-1, baseUs + quint64(n) * secondUs, baseUs + quint64(n + 1) * secondUs,
                                  QStringLiteral("A recipe of a long name %1").arg(n),
                                  QStringLiteral("KX507-1325-E-10%1").arg(n));
        table.addItem(item, overlayRunsList);
    }
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTableWidget *t = table.tableWidget;
    // Column widths may settle only once events have been handled, so the check is retried until
    // it holds or times out. On failure the message lists the cells that are still cut.
    QTRY_VERIFY2(layouttest::cutCells(t).isEmpty(), qPrintable(layouttest::cutCells(t).join("; ")));
    // One line a row.
    for (int r = 0; r < t->rowCount(); ++r)
        QVERIFY2(t->rowHeight(r) < 2 * t->fontMetrics().height(),
                 qPrintable(QString::number(t->rowHeight(r))));
    // In the narrow case the columns keep the width their texts need and the view scrolls, instead
    // of squeezing them.
    QTRY_COMPARE(t->horizontalScrollBar()->isVisible(), scrolls);

    // A note in a row widens the first column to the box and its text.
    table.setItemNote(overlayRunsList, table.itemAt(1, overlayRunsList).timeText,
                      QStringLiteral("Failed to get data"));
    QTRY_VERIFY(t->columnWidth(0) >= boxAt(table, 1)->sizeHint().width());
    QTRY_VERIFY2(layouttest::cutCells(t).isEmpty(), qPrintable(layouttest::cutCells(t).join("; ")));
}

void tst_overlaytable::showAllAndHideAllAnnounceCopies()
{
    DataOverlayTableWidget table;
    table.show();
    table.setListType(overlayRunsList);
    for (int n = 0; n < 3; ++n) {
        DataOverlayTableItem item = runItem(n);
        table.addItem(item, overlayRunsList);
    }
    // Created after the items were added, so the counts below come from the button alone.
    QSignalSpy states(&table, SIGNAL(itemStateChanged(DataOverlayTableItem, bool)));

    QTest::mouseClick(table.showAllButton, Qt::LeftButton);
    QCOMPARE(table.showAllButton->text(), QStringLiteral("Hide All"));
    QCOMPARE(boxStates(table), (QList<bool>{true, true, true}));
    QCOMPARE(states.count(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(spiedItem(states, i).timeText, table.itemAt(i, overlayRunsList).timeText);
        QCOMPARE(spiedItem(states, i).shown, true);
        QCOMPARE(spiedItem(states, i).color, table.overlayColor(i));
        // The second argument is true when an item is being deleted. Here it is just shown or
        // hidden, so it stays false.
        QCOMPARE(states.at(i).at(1).toBool(), false);
        QCOMPARE(table.itemAt(i, overlayRunsList).shown, false); // stored flags stay
    }

    // The same button now hides everything; its text tells which of the two the next click does.
    states.clear();
    QTest::mouseClick(table.showAllButton, Qt::LeftButton);
    QCOMPARE(table.showAllButton->text(), QStringLiteral("Show All"));
    QCOMPARE(boxStates(table), (QList<bool>{false, false, false}));
    QCOMPARE(states.count(), 3);
    QCOMPARE(spiedItem(states, 2).shown, false);
}

void tst_overlaytable::listSwitchRestoresStoredFlags()
{
    DataOverlayTableWidget table;
    table.setListType(overlayRunsList);
    for (int n = 0; n < 3; ++n) {
        DataOverlayTableItem item = runItem(n);
        table.addItem(item, overlayRunsList);
    }
    // Ticking a single box does store the flag, unlike showing all items, which ticks the boxes
    // and leaves the stored flags alone.
    boxAt(table, 1)->setChecked(true); // stored: false, true, false
    QVERIFY(table.itemAt(1, overlayRunsList).shown);

    table.showAllItems();
    QCOMPARE(boxStates(table), (QList<bool>{true, true, true}));

    QSignalSpy states(&table, SIGNAL(itemStateChanged(DataOverlayTableItem, bool)));
    // The events list is empty here, so the round trip drops the run rows and makes them anew. The
    // boxes then come from the stored flags, and the ticks set by showAllItems are gone.
    table.setListType(overlayEventsList);
    QCOMPARE(table.showAllButton->text(), QStringLiteral("Show All"));
    QCOMPARE(table.tableWidget->rowCount(), 0);
    table.setListType(overlayRunsList);
    QCOMPARE(boxStates(table), (QList<bool>{false, true, false}));
    QCOMPARE(table.itemCount(overlayRunsList), 3);
    QCOMPARE(states.count(), 0); // switching announces nothing

    // The same list again changes nothing.
    table.showAllItems();
    // Choosing the list already shown must not rebuild the rows, or the button would go back to
    // "Show All" as it did after the switch above.
    table.setListType(overlayRunsList);
    QCOMPARE(table.showAllButton->text(), QStringLiteral("Hide All"));
}

void tst_overlaytable::checkBoxActsOnItsOwnRow()
{
    DataOverlayTableWidget table;
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.setListType(overlayEventsList);
    for (int n = 0; n < 3; ++n) {
        DataOverlayTableItem item = eventItem(n);
        table.addItem(item, overlayEventsList);
    }
    // Makes row 0 current on purpose: code that took the current row instead of the row of the
    // clicked box would change the wrong item.
    table.tableWidget->setCurrentCell(0, 1);
    QSignalSpy states(&table, SIGNAL(itemStateChanged(DataOverlayTableItem, bool)));

    // A click on the box of row 2 while row 0 is current.
    QCheckBox *box2 = boxAt(table, 2);
    QTest::mouseClick(box2, Qt::LeftButton, Qt::NoModifier, QPoint(box2->width() / 2, box2->height() / 2));
    QVERIFY(box2->isChecked());
    QCOMPARE(states.count(), 1);
    QCOMPARE(spiedItem(states, 0).timeText, table.itemAt(2, overlayEventsList).timeText);
    QCOMPARE(spiedItem(states, 0).shown, true);
    QCOMPARE(states.at(0).at(1).toBool(), false);
    QVERIFY(table.itemAt(2, overlayEventsList).shown);
    QVERIFY(!table.itemAt(0, overlayEventsList).shown);
    // The box of the current row has its own style sheet with another image, so one box at a time
    // is marked.
    QCOMPARE(box2->styleSheet(), DataOverlayTableWidget::currentCheckBoxStyleSheet);
    QVERIFY(box2->styleSheet().contains("selected_current.png"));
    QCOMPARE(table.tableWidget->currentRow(), 2);

    // A toggle of row 1 without a click: row 1 becomes current, row 2's box reverts.
    QCheckBox *box1 = boxAt(table, 1);
    // Changes the box from code, without a mouse event that could select the row first.
    box1->toggle();
    QCOMPARE(states.count(), 2);
    QCOMPARE(spiedItem(states, 1).timeText, table.itemAt(1, overlayEventsList).timeText);
    QVERIFY(table.itemAt(1, overlayEventsList).shown);
    QCOMPARE(box1->styleSheet(), DataOverlayTableWidget::currentCheckBoxStyleSheet);
    QCOMPARE(box2->styleSheet(), DataOverlayTableWidget::checkBoxStyleSheet);

    // Unticking stores and announces the hidden flag.
    QTest::mouseClick(box2, Qt::LeftButton, Qt::NoModifier, QPoint(box2->width() / 2, box2->height() / 2));
    QCOMPARE(states.count(), 3);
    QCOMPARE(spiedItem(states, 2).shown, false);
    QVERIFY(!table.itemAt(2, overlayEventsList).shown);

    // "Remove" then takes the row whose box was clicked last.
    QTest::mousePress(table.b_remove, Qt::LeftButton);
    QTest::mouseRelease(table.b_remove, Qt::LeftButton);
    // The click on box 2 made row 2 current again after the toggle of row 1, so event 2 goes, and
    // events 0 and 1 keep their places.
    QCOMPARE(table.itemCount(overlayEventsList), 2);
    QCOMPARE(table.itemAt(1, overlayEventsList).timeText, eventItem(1).timeText);
    QCOMPARE(states.count(), 4);
    QCOMPARE(spiedItem(states, 3).timeText, eventItem(2).timeText);
    // A removal is announced through the same signal as a tick, told apart by the true flag, so a
    // receiver can drop the overlay.
    QCOMPARE(states.at(3).at(1).toBool(), true);
}

void tst_overlaytable::removeButtonsAffectTheShownListOnly()
{
    DataOverlayTableWidget table;
    table.show();
    for (int n = 0; n < 2; ++n) {
        DataOverlayTableItem item = runItem(n);
        table.addItem(item, overlayRunsList);
    }
    for (int n = 0; n < 3; ++n) {
        DataOverlayTableItem item = eventItem(n);
        table.addItem(item, overlayEventsList);
    }
    table.setListType(overlayEventsList);
    // Stores row 1 as shown, so that the check for hidden copies further down has an item whose
    // flag really had to change.
    boxAt(table, 1)->setChecked(true);
    // Ticking the box made row 1 current. Without this reset "Remove" would take that row.
    table.tableWidget->setCurrentCell(-1, -1);

    QSignalSpy counts(&table, SIGNAL(overlayTableUpdated(int, int)));
    QSignalSpy states(&table, SIGNAL(itemStateChanged(DataOverlayTableItem, bool)));

    // No current row: "Remove" does nothing.
    QTest::mousePress(table.b_remove, Qt::LeftButton);
    QTest::mouseRelease(table.b_remove, Qt::LeftButton);
    QCOMPARE(counts.count(), 0);
    QCOMPARE(states.count(), 0);
    // The rows are 0 to 2, so 3 is the first index past the end. Neither this nor a negative index
    // may remove or announce anything.
    table.removeItemFromTable(3, true); // beyond the last row
    table.removeItemFromTable(-2, true);
    QCOMPARE(counts.count(), 0);

    QTest::mousePress(table.b_removeAll, Qt::LeftButton);
    QTest::mouseRelease(table.b_removeAll, Qt::LeftButton);
    QCOMPARE(table.itemCount(overlayEventsList), 0);
    QCOMPARE(table.itemCount(overlayRunsList), 2);
    QCOMPARE(table.tableWidget->rowCount(), 0);

    // Last row first, each announced as deleted and hidden (row 1 was ticked).
    QCOMPARE(states.count(), 3);
    // Going from the last row to the first keeps the indexes of the remaining rows valid during
    // the removal.
    const QList<int> order{2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(spiedItem(states, i).timeText, eventItem(order.at(i)).timeText);
        QCOMPARE(spiedItem(states, i).shown, false);
        QCOMPARE(states.at(i).at(1).toBool(), true);
    }
    QCOMPARE(counts.count(), 3);
    // Two runs stay throughout while the events go from three to two, and to none in the last
    // signal.
    QCOMPARE(counts.at(0), (QList<QVariant>{2, 2}));
    QCOMPARE(counts.at(2), (QList<QVariant>{2, 0}));
}

void tst_overlaytable::removeRowsOnlyKeepsItems()
{
    DataOverlayTableWidget table;
    table.setListType(overlayRunsList);
    for (int n = 0; n < 3; ++n) {
        DataOverlayTableItem item = runItem(n);
        table.addItem(item, overlayRunsList);
    }
    QSignalSpy counts(&table, SIGNAL(overlayTableUpdated(int, int)));
    QSignalSpy states(&table, SIGNAL(itemStateChanged(DataOverlayTableItem, bool)));

    // With false just the rows go. The items stay stored, so no overlay is announced as deleted,
    // although the count signal is still sent.
    table.removeAllItemsFromTable(false);
    QCOMPARE(table.tableWidget->rowCount(), 0);
    QCOMPARE(table.itemCount(overlayRunsList), 3);
    QCOMPARE(states.count(), 0);
    QCOMPARE(counts.count(), 3); // once per row, with unchanged counts
    QCOMPARE(counts.last(), (QList<QVariant>{3, 0}));
}

void tst_overlaytable::clearAllListsEmptiesBothLists()
{
    DataOverlayTableWidget table;
    table.setListType(overlayRunsList);
    for (int n = 0; n < 2; ++n) {
        DataOverlayTableItem run = runItem(n);
        table.addItem(run, overlayRunsList);
        DataOverlayTableItem event = eventItem(n);
        table.addItem(event, overlayEventsList);
    }
    QSignalSpy counts(&table, SIGNAL(overlayTableUpdated(int, int)));
    QSignalSpy states(&table, SIGNAL(itemStateChanged(DataOverlayTableItem, bool)));

    table.clearAllLists();
    QCOMPARE(table.itemCount(overlayRunsList), 0);
    QCOMPARE(table.itemCount(overlayEventsList), 0);
    QCOMPARE(table.tableWidget->rowCount(), 0);
    // Two runs and two events: the items of the list that is not on screen are announced as well.
    QCOMPARE(states.count(), 4);
    // The time texts are collected and searched, so the test doesn't fix the order in which the
    // two lists are cleared.
    QStringList deleted;
    for (int i = 0; i < states.count(); ++i) {
        QVERIFY(states.at(i).at(1).toBool());
        QVERIFY(!spiedItem(states, i).shown);
        deleted << spiedItem(states, i).timeText;
    }
    QVERIFY(deleted.contains(runItem(1).timeText));
    QVERIFY(deleted.contains(eventItem(0).timeText));
    QCOMPARE(counts.last(), (QList<QVariant>{0, 0}));

    // The table takes items again afterwards.
    DataOverlayTableItem again = runItem(0);
    QVERIFY(table.addItem(again, overlayRunsList));
    // The list is empty again, so the colours start over at index 0.
    QCOMPARE(again.color, table.overlayColor(0));
    // The row appears without another setListType call, so clearing keeps the choice of the shown
    // list.
    QCOMPARE(table.tableWidget->rowCount(), 1);
}

// Supplies main with the application object that widgets need before they can be built. The moc
// file has to be included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(tst_overlaytable)
#include "tst_overlaytable.moc"
