/*
 * Keeps two lists of overlay items, runs and events, and shows one of them in a table with a tick
 * box per row. Items enter through addItem, which stores them and adds a row if their list is on
 * display. Row n of the table stands for item n of the shown list, and the box, note and removal
 * code relies on that match. Ticking, showing, hiding and removing are announced through
 * itemStateChanged, whose second argument is true when the item is leaving its list;
 * overlayTableUpdated carries the sizes of both lists.
 */
#include "DataOverlayTableWidget.h"

#include "eventType.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QString onHeader = QStringLiteral("On");
const QString timestampHeader = QStringLiteral("Timestamp");
const QString typeHeader = QStringLiteral("Type");
const QString recipeHeader = QStringLiteral("Recipe");
const QString sensorHeader = QStringLiteral("Sensor");
} // namespace

const QString DataOverlayTableWidget::checkBoxStyleSheet = QStringLiteral(
    "QCheckBox{margin-left:10%;}"
    "QCheckBox::indicator{width: 13px; height: 13px;}"
    "QCheckBox::indicator:checked{image: url(:/images/Images/selected2.png);}"
    "QCheckBox::indicator:unchecked:pressed{image: url(:/images/Images/selected.png);}"
    "QCheckBox::indicator:unchecked{image: url(:/images/Images/deselected.png);}");

// Differs from checkBoxStyleSheet only in the checked image, which marks the box that was changed
// last.
const QString DataOverlayTableWidget::currentCheckBoxStyleSheet = QStringLiteral(
    "QCheckBox{margin-left:10%;}"
    "QCheckBox::indicator{width: 13px; height: 13px;}"
    "QCheckBox::indicator:checked{image: url(:/images/Images/selected_current.png);}"
    "QCheckBox::indicator:unchecked:pressed{image: url(:/images/Images/selected.png);}"
    "QCheckBox::indicator:unchecked{image: url(:/images/Images/deselected.png);}");

const QString DataOverlayTableWidget::tableStyleSheet = QStringLiteral(
    "QTableView { alternate-background-color:#e8f6ff; }"
    "QHeaderView::section { background-color:#dbf1ff; }"
    "QTableCornerButton::section { border: 1px outset black; color: black; background:#dbf1ff; }");

// ---------------------------------------------------------------------------

DataOverlayTableItem::DataOverlayTableItem() = default;

// Dividing start by 1000 gives the milliseconds Qt expects, so start counts microseconds. Starts
// of 1500 and 1999 both become 1 and share one timeText, the text by which addItem and setItemNote
// recognise an item.
DataOverlayTableItem::DataOverlayTableItem(int type, quint64 start, quint64 end, QString recipe,
                                           QString sensor)
    : shown(false),
      type(type),
      start(start),
      end(end),
      recipe(std::move(recipe)),
      sensor(std::move(sensor)),
      color(),
      timeText(QDateTime::fromMSecsSinceEpoch(qint64(start / 1000))
                   .toString(QStringLiteral("dd-MM-yyyy HH:mm:ss.zzz")))
{
}

// Compares the undivided start, so it is finer than the timeText check that addItem uses to reject
// duplicates.
bool DataOverlayTableItem::operator==(const DataOverlayTableItem &other) const
{
    return start == other.start && type == other.type;
}

// ---------------------------------------------------------------------------

DataOverlayTableWidget::DataOverlayTableWidget(QWidget *parent) : QWidget(parent)
{
    // Lets Qt carry the item type through queued signal connections, which look the type up by
    // name.
    qRegisterMetaType<DataOverlayTableItem>("DataOverlayTableItem");

    // Creates the widgets that setupTable and the connections below use, so it has to run first.
    setupUi();
    setupTable();

    // Both lists exist from the start, though empty, so lookups by either list type find an entry.
    itemLists.insert(overlayRunsList, QList<DataOverlayTableItem>());
    itemLists.insert(overlayEventsList, QList<DataOverlayTableItem>());
    showAllNext = true;

    connect(b_remove, SIGNAL(pressed()), this, SLOT(removeItemFromTable()));
    connect(b_removeAll, SIGNAL(pressed()), this, SLOT(removeAllItemsFromTable()));

    // One colour for each possible list position. The hue advances by 42 and wraps at 255: n = 1
    // gives 42, n = 6 gives 252 and n = 7 would give 39.
    overlayColors.reserve(maxItemsPerList);
    for (int n = 0; n < maxItemsPerList; ++n) {
        QColor c;
        c.setHsv((42 * n) % 255, 127, 192, 255);
        overlayColors.append(c);
    }
}

DataOverlayTableWidget::~DataOverlayTableWidget()
{
    itemLists.clear();
}

void DataOverlayTableWidget::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DataOverlayTableWidget"));
    resize(249, 585);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    mainLayout = new QVBoxLayout();
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setSizeConstraint(QLayout::SetNoConstraint);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

    showAllButton = new QPushButton(this);
    showAllButton->setObjectName(QStringLiteral("showAllButton"));
    horizontalLayout->addWidget(showAllButton);

    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);

    b_remove = new QPushButton(this);
    b_remove->setObjectName(QStringLiteral("b_remove"));
    b_remove->setMaximumHeight(25);
    horizontalLayout->addWidget(b_remove);

    b_removeAll = new QPushButton(this);
    b_removeAll->setObjectName(QStringLiteral("b_removeAll"));
    b_removeAll->setMaximumHeight(25);
    horizontalLayout->addWidget(b_removeAll);

    mainLayout->addLayout(horizontalLayout);

    tableWidgetLayout = new QVBoxLayout();
    tableWidgetLayout->setObjectName(QStringLiteral("tableWidgetLayout"));
    tableWidget = new QTableWidget(this);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidgetLayout->addWidget(tableWidget);
    mainLayout->addLayout(tableWidgetLayout);

    verticalLayout->addLayout(mainLayout);

    setWindowTitle(QCoreApplication::translate("DataOverlayTableWidget", "Form"));
    showAllButton->setText(QCoreApplication::translate("DataOverlayTableWidget", "Show All"));
    b_remove->setText(QCoreApplication::translate("DataOverlayTableWidget", "Remove"));
    b_removeAll->setText(QCoreApplication::translate("DataOverlayTableWidget", "Remove All"));

    // Connects on_showAllButton_clicked by matching the object name showAllButton, so the button
    // must already exist and keep that name. The two remove buttons are connected by hand in the
    // constructor.
    QMetaObject::connectSlotsByName(this);
}

void DataOverlayTableWidget::setupTable()
{
    // The order here fixes the column positions; the other methods ask columnOf for them, so a
    // column can move without changes elsewhere.
    headerLabels = QStringList{onHeader, timestampHeader, typeHeader, recipeHeader, sensorHeader};

    tableWidget->setColumnCount(headerLabels.size());
    tableWidget->setHorizontalHeaderLabels(headerLabels);
    tableWidget->horizontalHeader()->setSectionsClickable(false);
    // Every column as wide as its texts and boxes, one line per row; the table scrolls
    // sideways when the columns are wider than it.
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tableWidget->setWordWrap(false);
    tableWidget->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableWidget->verticalHeader()->hide();
    tableWidget->setShowGrid(true);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setAlternatingRowColors(true);
    tableWidget->setStyleSheet(tableStyleSheet);

    // Set on the whole widget, so boxes created later by addRow inherit it without a style of
    // their own.
    setStyleSheet(checkBoxStyleSheet);
}

int DataOverlayTableWidget::columnOf(const QString &header) const
{
    return headerLabels.indexOf(header);
}

// Searches by pointer because rows move up when an earlier one is removed, which would make a row
// number remembered by the box stale. Gives -1 for null or for a box that is not in the table.
int DataOverlayTableWidget::rowOfCheckBox(const QObject *box) const
{
    if (!box)
        return -1;
    const int column = columnOf(onHeader);
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        if (tableWidget->cellWidget(row, column) == box)
            return row;
    }
    return -1;
}

void DataOverlayTableWidget::emitCounts()
{
    emit overlayTableUpdated(itemLists.value(overlayRunsList).size(),
                             itemLists.value(overlayEventsList).size());
}

// Returns false and changes nothing for an unknown list type, a full list or a timeText already in
// that list. On success the chosen colour is also written into the caller's item.
bool DataOverlayTableWidget::addItem(DataOverlayTableItem &item, int listType)
{
    if (listType != overlayRunsList && listType != overlayEventsList)
        return false;

    QList<DataOverlayTableItem> &list = itemLists[listType];
    if (list.size() >= maxItemsPerList)
        return false;
    for (const DataOverlayTableItem &stored : qAsConst(list)) {
        if (stored.timeText == item.timeText)
            return false;
    }

    // The size check above keeps this index inside overlayColors, which holds maxItemsPerList
    // entries.
    item.color = overlayColors.at(list.size());
    list.append(item);

    if (listType == shownListType)
        addRow(item);

    emitCounts();
    return true;
}

// Appends at the bottom and leaves the lists alone; callers add items in list order, which keeps
// row and list index equal.
void DataOverlayTableWidget::addRow(const DataOverlayTableItem &item)
{
    const int row = tableWidget->rowCount();
    tableWidget->insertRow(row);

    QCheckBox *box = new QCheckBox();
    box->setChecked(item.shown); // before connecting: no signal
    connect(box, SIGNAL(stateChanged(int)), this, SLOT(checkBoxState(int)));
    // The table takes ownership of the box and deletes it together with its row.
    tableWidget->setCellWidget(row, columnOf(onHeader), box);

    tableWidget->setItem(row, columnOf(typeHeader),
                         new QTableWidgetItem(eventTypeNames::instance()->nameAt(item.type)));
    tableWidget->setItem(row, columnOf(timestampHeader), new QTableWidgetItem(item.timeText));
    tableWidget->resizeRowToContents(row);
    tableWidget->setItem(row, columnOf(recipeHeader), new QTableWidgetItem(item.recipe));
    tableWidget->setItem(row, columnOf(sensorHeader), new QTableWidgetItem(item.sensor));
    if (!item.note.isEmpty())
        showNote(row, item.note);
}

// An empty note clears the box text and the tool tips again.
void DataOverlayTableWidget::showNote(int row, const QString &note)
{
    // Next to the row's box, so that a ticked item without a curve says why.
    const int column = columnOf(onHeader);
    if (QCheckBox *box = qobject_cast<QCheckBox *>(tableWidget->cellWidget(row, column))) {
        box->setText(note);
        box->setToolTip(note);
    }
    // The box column holds a widget but no item, hence the null check.
    for (int c = 0; c < tableWidget->columnCount(); ++c) {
        if (QTableWidgetItem *cell = tableWidget->item(row, c))
            cell->setToolTip(note);
    }
    tableWidget->resizeColumnToContents(column);
}

// Stores the note even when its list is not on display; addRow shows it once the row is built.
void DataOverlayTableWidget::setItemNote(int listType, const QString &timeText,
                                         const QString &note)
{
    auto found = itemLists.find(listType);
    if (found == itemLists.end())
        return;
    for (int index = 0; index < found->size(); ++index) {
        DataOverlayTableItem &item = (*found)[index];
        if (item.timeText != timeText)
            continue;
        if (item.note == note)
            return;
        item.note = note;
        // A receiver called during showAllItems or hideAllItems can get here while the table still
        // has fewer rows than the list has items.
        if (listType == shownListType && index < tableWidget->rowCount())
            showNote(index, note);
        return;
    }
}

void DataOverlayTableWidget::setListType(int listType)
{
    if (listType == shownListType)
        return;
    if (listType != overlayRunsList && listType != overlayEventsList)
        return;

    // The other list starts with the button offering to show everything, whatever was pressed
    // before.
    if (!showAllNext) {
        showAllNext = true;
        showAllButton->setText(QCoreApplication::translate("DataOverlayTableWidget", "Show All"));
    }
    // Passing false drops the rows only and keeps the stored items.
    removeAllItemsFromTable(false);

    const QList<DataOverlayTableItem> list = itemLists.value(listType);
    for (const DataOverlayTableItem &item : list)
        addRow(item);
    // addRow emits no itemStateChanged, so the type can change after the rows are built.
    shownListType = listType;
}

void DataOverlayTableWidget::showAllItems()
{
    showAllButton->setText(QCoreApplication::translate("DataOverlayTableWidget", "Hide All"));
    showAllNext = false;
    removeAllItemsFromTable(false);

    // A copy: the receivers may change the lists.
    const QList<DataOverlayTableItem> list = itemLists.value(shownListType);
    for (DataOverlayTableItem copy : list) {
        // addRow ticks the box before connecting it, so no box signal follows and the change is
        // announced explicitly below.
        copy.shown = true;
        addRow(copy);
        emit itemStateChanged(copy, false);
    }
}

void DataOverlayTableWidget::hideAllItems()
{
    showAllButton->setText(QCoreApplication::translate("DataOverlayTableWidget", "Show All"));
    showAllNext = true;
    removeAllItemsFromTable(false);

    const QList<DataOverlayTableItem> list = itemLists.value(shownListType);
    for (DataOverlayTableItem copy : list) {
        copy.shown = false;
        addRow(copy);
        emit itemStateChanged(copy, false);
    }
}

int DataOverlayTableWidget::itemCount(int listType) const
{
    return itemLists.value(listType).size();
}

DataOverlayTableItem &DataOverlayTableWidget::itemAt(int index, int listType)
{
    // Uses find rather than the index operator, which would insert an empty list for an unknown
    // type.
    auto found = itemLists.find(listType);
    if (found != itemLists.end() && index >= 0 && index < found->size())
        return (*found)[index];

    qWarning() << "DataOverlayTableWidget::itemAt: no item" << index << "in list" << listType;
    static DataOverlayTableItem noItem;
    // Reset at each failed lookup, so that whatever a caller wrote into the placeholder does not
    // reach the next one.
    noItem = DataOverlayTableItem();
    return noItem;
}

// With removeFromList false only the row goes, which the redraw paths use. A row of -1 means the
// current row; if there is none, currentRow gives -1 as well and the range check returns.
void DataOverlayTableWidget::removeItemFromTable(int row, bool removeFromList)
{
    if (row == -1)
        row = tableWidget->currentRow();
    if (row < 0 || row >= tableWidget->rowCount())
        return;

    if (removeFromList && itemLists.contains(shownListType)) {
        if (row < itemLists[shownListType].size()) {
            DataOverlayTableItem &stored = itemLists[shownListType][row];
            stored.shown = false;
            // Receivers get a copy because they may alter the list that stored refers to.
            const DataOverlayTableItem copy = stored;
            emit itemStateChanged(copy, true);
            // The receivers run before the item goes; find it again by its text.
            QList<DataOverlayTableItem> &list = itemLists[shownListType];
            if (row < list.size() && list.at(row).timeText == copy.timeText)
                list.removeAt(row);
        }
    }

    // Removing the row deletes its box, and checkBoxState would otherwise restyle a box that is
    // gone.
    currentCheckBox = nullptr;
    // Checked again because receivers of the signal above may have removed rows themselves.
    if (row < tableWidget->rowCount())
        tableWidget->removeRow(row);
    emitCounts();
}

void DataOverlayTableWidget::removeAllItemsFromTable(bool removeFromList)
{
    // Runs from the bottom so that a removal does not shift the rows still to be visited; the
    // inner check covers receivers that shorten the table meanwhile.
    for (int row = tableWidget->rowCount() - 1; row >= 0; --row) {
        if (row < tableWidget->rowCount())
            removeItemFromTable(row, removeFromList);
    }
}

void DataOverlayTableWidget::clearAllLists()
{
    for (int listType : {int(overlayRunsList), int(overlayEventsList)}) {
        QList<DataOverlayTableItem> &list = itemLists[listType];
        while (!list.isEmpty()) {
            // Taken out before the signal, so receivers no longer find the item in its list,
            // unlike in removeItemFromTable, where it is still there.
            DataOverlayTableItem copy = list.takeLast();
            copy.shown = false;
            emit itemStateChanged(copy, true);
        }
    }
    currentCheckBox = nullptr;
    tableWidget->setRowCount(0);
    emitCounts();
}

void DataOverlayTableWidget::on_showAllButton_clicked()
{
    if (showAllNext)
        showAllItems();
    else
        hideAllItems();
}

void DataOverlayTableWidget::checkBoxState(int state)
{
    QCheckBox *box = qobject_cast<QCheckBox *>(sender());

    // Only one box carries the highlighted style, so the previous one goes back to the normal
    // style first.
    if (currentCheckBox)
        currentCheckBox->setStyleSheet(checkBoxStyleSheet);
    currentCheckBox = box;
    if (box)
        box->setStyleSheet(currentCheckBoxStyleSheet);

    // The row whose box sent the signal, whichever row is current.
    const int row = rowOfCheckBox(box);
    // The highlight has already moved at this point; without a matching row or item, no state is
    // stored or announced.
    if (row < 0 || !itemLists.contains(shownListType))
        return;
    QList<DataOverlayTableItem> &list = itemLists[shownListType];
    if (row >= list.size())
        return;
    // Makes the ticked row current, so that Remove, which falls back to the current row, acts on
    // it.
    if (tableWidget->currentRow() != row)
        tableWidget->setCurrentCell(row, columnOf(onHeader));

    // The state is stored before the signal, so receivers reading the list see the new value.
    list[row].shown = (state != 0);
    emit itemStateChanged(list.at(row), false);
}
