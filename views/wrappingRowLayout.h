#ifndef WRAPPINGROWLAYOUT_H
#define WRAPPINGROWLAYOUT_H

#include <QLayout>
#include <QList>

// A row of widgets and layouts, left to right, that breaks into more lines where it is
// given less width than one line needs, so that every item keeps at least its size hint.
// On one line it shares the extra width as a box layout does; a wrapped line gives it to
// its expanding items only (spacers), and a spacer before an item that goes to the next
// line goes with it.
class wrappingRowLayout : public QLayout
{
    Q_OBJECT

public:
    explicit wrappingRowLayout(QWidget* parent = nullptr);
    ~wrappingRowLayout() override;

    // The row's least width: its widest item, or, while a window measures the room it
    // wants, one whole line.
    void setLeastWidthOneLine(bool oneLine);

    // Moves the items of the box layout, in their order, into a new wrapping row that
    // takes the box's place in its parent box or grid layout, and deletes the box.
    static wrappingRowLayout* replace(QBoxLayout* row);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    // One line's width for the items at their size hints, spacers at their hints or at
    // nothing.
    int lineWidth(bool spacerHints) const;
    // Lays the items out in the rect, or only measures when `apply` is false; returns the
    // height the lines take.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items;
    bool leastWidthOneLine = false;
};

#endif // WRAPPINGROWLAYOUT_H
