#ifndef LAYOUTTESTUTIL_H
#define LAYOUTTESTUTIL_H

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QTextOption>
#include <QWidget>

namespace layouttest {

// The first desktop size the windows must fit.
constexpr int desktopWidth = 1280;
constexpr int desktopHeight = 800;

// While it lives, the application font has the size of a Linux desktop's default
// font (9 or 10 points; the offscreen platform's default is 12).
class desktopFont
{
public:
    desktopFont() : previous(QApplication::font())
    {
        QFont font = previous;
        font.setPointSize(10);
        QApplication::setFont(font);
    }
    ~desktopFont() { QApplication::setFont(previous); }

private:
    const QFont previous;
};

// Every shown button, check box and label of the window that is narrower than its
// own size hint, that is, whose text is cut. A label that wraps its text takes the
// width it is given.
inline QStringList narrowerThanTheirText(const QWidget *window)
{
    QStringList out;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible())
            continue;
        QString text;
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            text = button->text();
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->wordWrap())
                continue;
            text = label->text();
        } else {
            continue;
        }
        if (w->width() < w->sizeHint().width()) {
            out << QStringLiteral("%1 \"%2\": %3 px for %4")
                       .arg(w->objectName(), text)
                       .arg(w->width())
                       .arg(w->sizeHint().width());
        }
    }
    return out;
}

// True when the label shows all of its text: on one line within its width, or, for a
// label that wraps its text, no line wider than the label (a word that cannot be broken)
// and all lines within its height.
inline bool labelShowsItsText(const QLabel *label)
{
    const QRect room = label->contentsRect();
    if (!label->wordWrap())
        return label->fontMetrics().horizontalAdvance(label->text()) <= room.width();
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(label->font());
    QTextOption option(label->alignment());
    option.setWrapMode(QTextOption::WordWrap);
    doc.setDefaultTextOption(option);
    if (Qt::mightBeRichText(label->text()))
        doc.setHtml(label->text());
    else
        doc.setPlainText(label->text());
    doc.setTextWidth(room.width());
    return doc.idealWidth() <= room.width() && label->heightForWidth(label->width()) <= label->height();
}

// Every cell and header of the table whose text is wider than its column (the item
// view elides it), as "row, column: text".
inline QStringList cutCells(const QTableWidget *table)
{
    QStringList out;
    const QFontMetrics metrics(table->font());
    // The room the item delegate leaves on each side of a cell's text.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const QHeaderView *header = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c) {
        const int width = table->columnWidth(c);
        if (header->isVisible() && width < header->sectionSizeHint(c)) {
            out << QStringLiteral("header %1: %2 px for %3")
                       .arg(c)
                       .arg(width)
                       .arg(header->sectionSizeHint(c));
        }
        for (int r = 0; r < table->rowCount(); ++r) {
            const QTableWidgetItem *item = table->item(r, c);
            if (!item)
                continue;
            const int need = metrics.horizontalAdvance(item->text()) + 2 * margin;
            if (width < need)
                out << QStringLiteral("%1, %2: \"%3\" %4 px for %5")
                           .arg(r)
                           .arg(c)
                           .arg(item->text())
                           .arg(width)
                           .arg(need);
        }
    }
    return out;
}

} // namespace layouttest

#endif
