#ifndef DATAOVERLAYTABLEWIDGET_H
#define DATAOVERLAYTABLEWIDGET_H

#include <QColor>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QPushButton;
class QSpacerItem;
class QTableWidget;
class QVBoxLayout;

// The two item lists of the overlay table.
enum eOverlayListType {
    overlayRunsList = 0,
    overlayEventsList = 1
};

// One RF-on run or event chosen for the overlay display. A plain value.
class DataOverlayTableItem
{
public:
    DataOverlayTableItem();
    // timeText is the start's local time, "dd-MM-yyyy HH:mm:ss.zzz" (start / 1000 ms).
    DataOverlayTableItem(int type, quint64 start, quint64 end, QString recipe, QString sensor);

    // Same start and same type.
    bool operator==(const DataOverlayTableItem &other) const;
    bool operator!=(const DataOverlayTableItem &other) const { return !(*this == other); }

    bool shown = false;   // the item's curve is to be drawn
    int type = -1;        // index into eventTypeNames; -1 for an RF-on run
    quint64 start = 0;    // µs since the epoch
    quint64 end = 0;      // µs since the epoch
    QString recipe;
    QString sensor;
    QColor color;         // invalid until the table accepts the item
    QString timeText;     // identifies the item in the table, on the plot and in the summary
    QString note;         // why the plot could not draw the item; empty when it could
};

Q_DECLARE_METATYPE(DataOverlayTableItem)

// The runs and events collected for the overlay modes of the time plot. Two
// lists (runs, events) of at most 100 items each; one of them is shown as rows,
// with a check box per row that tells the plot whether to draw the item.
class DataOverlayTableWidget : public QWidget
{
    Q_OBJECT

public:
    // Most items one list holds.
    static constexpr int maxItemsPerList = 100;

    explicit DataOverlayTableWidget(QWidget *parent = nullptr);
    ~DataOverlayTableWidget() override;

    // Gives the caller's item its colour and appends a copy to the list. False
    // (nothing changed) when the list is full or already holds an item with the
    // same timeText.
    bool addItem(DataOverlayTableItem &item, int listType);
    // Shows the rows of that list (0 runs, 1 events).
    void setListType(int listType);
    // The list shown as rows; -1 before the first setListType.
    int listType() const { return shownListType; }
    // Rebuilds the rows with every box ticked (or unticked) and announces every
    // item of the shown list as shown (or hidden). The stored flags stay.
    void showAllItems();
    void hideAllItems();

    // Keeps the plot's reason for not drawing an item (empty: drawn) with the item and shows
    // it in the item's row.
    void setItemNote(int listType, const QString &timeText, const QString &note);

    int itemCount(int listType) const;
    // The stored item; index must lie in 0 .. itemCount(listType) - 1.
    DataOverlayTableItem &itemAt(int index, int listType);

    // Overlay colour n (0 .. 99).
    QColor overlayColor(int n) const { return overlayColors.value(n); }

    // Widget style sheet (every row's check box) and the style of the box toggled last.
    static const QString checkBoxStyleSheet;
    static const QString currentCheckBoxStyleSheet;
    static const QString tableStyleSheet;

    QVBoxLayout *verticalLayout;
    QVBoxLayout *mainLayout;
    QHBoxLayout *horizontalLayout;
    QPushButton *showAllButton;
    QSpacerItem *horizontalSpacer;
    QPushButton *b_remove;
    QPushButton *b_removeAll;
    QVBoxLayout *tableWidgetLayout;
    QTableWidget *tableWidget;

signals:
    void overlayTableUpdated(int runs, int events);
    void itemStateChanged(DataOverlayTableItem item, bool itemDeleted);

public slots:
    // Removes one row (-1: the current row). With removeFromList true the item
    // also leaves the shown list and is announced as deleted.
    void removeItemFromTable(int row = -1, bool removeFromList = true);
    // Every row of the shown list, last first; the other list keeps its items.
    void removeAllItemsFromTable(bool removeFromList = true);
    // Drops every item of both lists, each announced as deleted (session hand-over).
    void clearAllLists();
    void on_showAllButton_clicked();
    void checkBoxState(int state);

private:
    void setupUi();
    void setupTable();
    void addRow(const DataOverlayTableItem &item);
    void showNote(int row, const QString &note);
    int columnOf(const QString &header) const;
    int rowOfCheckBox(const QObject *box) const;
    void emitCounts();

    QMap<int, QList<DataOverlayTableItem>> itemLists;
    QVector<QColor> overlayColors;
    QStringList headerLabels;
    int shownListType = -1;
    bool showAllNext = true;
    QPointer<QCheckBox> currentCheckBox;
};

#endif // DATAOVERLAYTABLEWIDGET_H
