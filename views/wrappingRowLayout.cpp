/*
 * Lays items out in a row and starts a new line when the next one no longer fits the width.
 * arrange() does the work for both questions Qt asks: heightForWidth() runs it without moving
 * anything, setGeometry() runs it to place the items, so the height promised and the height used
 * follow the same line breaks. Hidden items are skipped throughout, and spacers add no width when
 * lines are broken. The layout owns its items until takeAt() hands one out.
 */
#include "wrappingRowLayout.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QVector>

namespace {

// A hidden widget or a layout of hidden widgets takes no room.
bool takesNoRoom(QLayoutItem* item)
{
    // A spacer reports itself as empty too, so it needs the second test to stay in the row.
    return item->isEmpty() && !item->spacerItem();
}

bool expands(QLayoutItem* item)
{
    return item->expandingDirections() & Qt::Horizontal;
}

bool canGrow(QLayoutItem* item)
{
    return item->maximumSize().width() > item->sizeHint().width();
}

} // namespace

wrappingRowLayout::wrappingRowLayout(QWidget* parent) : QLayout(parent) {}

wrappingRowLayout::~wrappingRowLayout()
{
    // Taken off the list first: a layout item leaving asks its parent to remove it.
    const QList<QLayoutItem*> taken = items;
    items.clear();
    qDeleteAll(taken);
}

// Moves the items of row into a new layout, puts that in row's place and deletes row, so pointers
// to row end here. Stretch factors are not carried over. A parent that is neither a box nor a grid
// gets no insertion, and the caller has to place the result.
wrappingRowLayout* wrappingRowLayout::replace(QBoxLayout* row)
{
    auto* parent = qobject_cast<QLayout*>(row->parent());
    auto* wrapping = new wrappingRowLayout;
    wrapping->setSpacing(row->spacing());
    wrapping->setContentsMargins(row->contentsMargins());
    while (QLayoutItem* item = row->takeAt(0))
        wrapping->addItem(item);
    if (auto* box = qobject_cast<QBoxLayout*>(parent)) {
        // Inserting at row's index pushes row back by one; once row is removed below, the new
        // layout has its old index.
        box->insertLayout(box->indexOf(row), wrapping);
    } else if (auto* grid = qobject_cast<QGridLayout*>(parent)) {
        int r = 0, c = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(row), &r, &c, &rows, &columns);
        grid->addLayout(wrapping, r, c, rows, columns);
    }
    if (parent)
        parent->removeItem(row);
    delete row;
    return wrapping;
}

void wrappingRowLayout::setLeastWidthOneLine(bool oneLine)
{
    if (leastWidthOneLine == oneLine)
        return;
    leastWidthOneLine = oneLine;
    // The layouts above keep the least size they computed from this one.
    for (QLayout* l = this; l; l = qobject_cast<QLayout*>(l->parent()))
        l->invalidate();
}

void wrappingRowLayout::addItem(QLayoutItem* item)
{
    // A nested layout needs this one as its parent, so that invalidations and widget ownership
    // pass through it.
    if (QLayout* l = item->layout())
        addChildLayout(l);
    items.append(item);
    invalidate();
}

int wrappingRowLayout::count() const
{
    return items.size();
}

QLayoutItem* wrappingRowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which Qt's loops over a layout take as the
    // end.
    return items.value(index);
}

QLayoutItem* wrappingRowLayout::takeAt(int index)
{
    if (index < 0 || index >= items.size())
        return nullptr;
    // From here on the caller owns the item. A nested layout is released as a child too, or it
    // would still be deleted with this one.
    QLayoutItem* item = items.takeAt(index);
    if (QLayout* l = item->layout()) {
        if (l->parent() == this)
            l->setParent(nullptr);
    }
    invalidate();
    return item;
}

Qt::Orientations wrappingRowLayout::expandingDirections() const
{
    for (QLayoutItem* item : items) {
        // Spacers pass the first test, so a single expanding spacer makes the whole row ask for
        // extra width.
        if (!takesNoRoom(item) && (item->expandingDirections() & Qt::Horizontal))
            return Qt::Horizontal;
    }
    return {};
}

// Width of all items on one line, without margins. Items of 50 and 30 with a gap of 6 and a spacer
// hint of 20 between them give 106 with spacerHints and 86 without; a spacer adds no gap of its
// own.
int wrappingRowLayout::lineWidth(bool spacerHints) const
{
    // spacing() can be negative when no value is set, which would make the items overlap.
    const int gap = qMax(0, spacing());
    int width = 0;
    bool first = true;
    for (QLayoutItem* item : items) {
        if (takesNoRoom(item))
            continue;
        if (item->spacerItem()) {
            if (spacerHints)
                width += item->sizeHint().width();
            continue;
        }
        width += item->sizeHint().width() + (first ? 0 : gap);
        first = false;
    }
    return width;
}

QSize wrappingRowLayout::sizeHint() const
{
    int height = 0;
    for (QLayoutItem* item : items) {
        if (!takesNoRoom(item))
            height = qMax(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(lineWidth(true) + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize wrappingRowLayout::minimumSize() const
{
    // Wrapped, the row can shrink to its widest item; with leastWidthOneLine it must hold all
    // items side by side. Size hints are used because arrange() starts each item at its hint. The
    // height is that of one line, the real one coming from heightForWidth().
    int width = 0;
    if (leastWidthOneLine) {
        width = lineWidth(false);
    } else {
        for (QLayoutItem* item : items) {
            if (!takesNoRoom(item) && !item->spacerItem())
                width = qMax(width, item->sizeHint().width());
        }
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), sizeHint().height());
}

bool wrappingRowLayout::hasHeightForWidth() const
{
    return true;
}

int wrappingRowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void wrappingRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Breaks the items into lines, then walks the lines to add up their height and, with apply, to set
// geometries. Returns the height including margins; the height of rect is not used.
int wrappingRowLayout::arrange(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int gap = qMax(0, spacing());

    // The lines: each item at its size hint, spacers at nothing.
    QVector<QVector<QLayoutItem*>> lines(1);
    int used = 0;
    bool lineHasItem = false;
    for (QLayoutItem* item : items) {
        if (takesNoRoom(item))
            continue;
        QVector<QLayoutItem*>& line = lines.last();
        if (item->spacerItem()) {
            line.append(item);
            continue;
        }
        const int width = item->sizeHint().width();
        // With width 100 and gap 6, items of 50 and 40 share a line (96), and a following 30 would
        // need 132, so it wraps. The first item stays on its line even if it is too wide, which
        // avoids an empty line above it.
        if (lineHasItem && used + gap + width > area.width()) {
            QVector<QLayoutItem*> next;
            // Spacers just before the wrapping item move along with it in their order, so a
            // stretch that pushes a button to the right still does so on the new line.
            while (!line.isEmpty() && line.last()->spacerItem())
                next.prepend(line.takeLast());
            next.append(item);
            // Appending may move the stored vectors, so the reference line must not be used after
            // this.
            lines.append(next);
            used = width;
        } else {
            used += (lineHasItem ? gap : 0) + width;
            line.append(item);
        }
        lineHasItem = true;
    }

    int y = area.y();
    for (const QVector<QLayoutItem*>& line : lines) {
        int height = 0;
        int width = 0;
        bool first = true;
        int expanding = 0;
        int growable = 0;
        for (QLayoutItem* item : line) {
            if (!item->spacerItem()) {
                height = qMax(height, item->sizeHint().height());
                width += item->sizeHint().width() + (first ? 0 : gap);
                first = false;
            }
            expanding += expands(item) ? 1 : 0;
            growable += canGrow(item) ? 1 : 0;
        }
        if (apply) {
            // As a box layout: the expanding items take the extra width, else every item that
            // can grow; a wrapped line without expanding items leaves it empty.
            const bool expandingOnly = expanding > 0 || lines.size() > 1;
            const auto grows = [expandingOnly](QLayoutItem* item) {
                return expandingOnly ? expands(item) : canGrow(item);
            };
            int growing = expandingOnly ? expanding : growable;
            int extra = qMax(0, area.width() - width);
            int x = area.x();
            bool afterItem = false;
            for (QLayoutItem* item : line) {
                const bool spacer = item->spacerItem() != nullptr;
                int w = spacer ? 0 : item->sizeHint().width();
                if (growing > 0 && grows(item)) {
                    // The share is worked out anew for each item, so what one cannot take goes to
                    // those after it. With 100 extra for three items and the first limited to 10
                    // more, the others get 45 each; without limits they get 33, 33 and 34.
                    const int share = extra / growing;
                    const int grown = qMin(w + share, item->maximumSize().width());
                    extra -= grown - w;
                    w = grown;
                    --growing;
                }
                // One gap between two real items, even with a spacer between them, as counted in
                // width above.
                if (!spacer && afterItem)
                    x += gap;
                item->setGeometry(QRect(x, y, w, height));
                x += w;
                afterItem = afterItem || !spacer;
            }
        }
        // A line holding nothing but spacers has no height and adds no gap.
        if (height > 0)
            y += height + gap;
    }
    // Takes off the gap added after the last line: two lines of 20 with gap 6 reach 52 and count
    // as 46. Without any visible item just the margins remain.
    const int taken = y > area.y() ? y - gap - area.y() : 0;
    return taken + m.top() + m.bottom();
}
