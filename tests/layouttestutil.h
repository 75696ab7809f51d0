#ifndef LAYOUTTESTUTIL_H
#define LAYOUTTESTUTIL_H

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>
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

// While it lives, the application font has the given size in points; 0 keeps the
// platform's own font.
class fontOfSize
{
public:
    explicit fontOfSize(int pointSize) : previous(QApplication::font())
    {
        if (pointSize <= 0)
            return;
        QFont font = previous;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    ~fontOfSize() { QApplication::setFont(previous); }

private:
    const QFont previous;
};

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

// The width a combo box needs to show the text whole.
inline int comboWidthFor(const QComboBox *combo, const QString &text)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.currentText = text;
    const QFontMetrics metrics = combo->fontMetrics();
    const QSize textSize(metrics.boundingRect(text).width(), metrics.height());
    return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, textSize, combo).width();
}

// Every shown text of the window that is cut: the buttons, check boxes and labels of
// narrowerThanTheirText, labels that wrap their text but cannot show it all, combo boxes
// narrower than one of their entries and group boxes narrower than their title and contents.
inline QStringList cutTexts(const QWidget *window)
{
    QStringList out = narrowerThanTheirText(window);
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible())
            continue;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->wordWrap() && !labelShowsItsText(label)) {
                out << QStringLiteral("%1 \"%2\": wrapped in %3 x %4 px")
                           .arg(w->objectName(), label->text())
                           .arg(w->width())
                           .arg(w->height());
            }
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i) {
                const int need = comboWidthFor(combo, combo->itemText(i));
                if (w->width() < need) {
                    out << QStringLiteral("%1 \"%2\": %3 px for %4")
                               .arg(w->objectName(), combo->itemText(i))
                               .arg(w->width())
                               .arg(need);
                }
            }
        } else if (auto *box = qobject_cast<QGroupBox *>(w)) {
            if (w->width() < w->minimumSizeHint().width()) {
                out << QStringLiteral("%1 \"%2\": %3 px for %4")
                           .arg(w->objectName(), box->title())
                           .arg(w->width())
                           .arg(w->minimumSizeHint().width());
            }
        }
    }
    return out;
}

// Every shown button, check box, label, combo box and group box of the window that is not
// whole inside its parent or that overlaps a shown sibling of these kinds, that is, that
// is hidden in part.
inline QStringList overlappingControls(const QWidget *window)
{
    const auto isControl = [](const QWidget *w) {
        return w->isVisible()
               && (qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLabel *>(w)
                   || qobject_cast<const QComboBox *>(w) || qobject_cast<const QGroupBox *>(w));
    };
    const auto name = [](const QWidget *w) {
        return QStringLiteral("%1 %2,%3 %4x%5")
            .arg(w->objectName())
            .arg(w->x())
            .arg(w->y())
            .arg(w->width())
            .arg(w->height());
    };
    QStringList out;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!isControl(w) || !w->parentWidget())
            continue;
        if (!w->parentWidget()->rect().contains(w->geometry()))
            out << name(w) + QStringLiteral(" outside its parent ") + name(w->parentWidget());
        // Each pair once: the siblings after it.
        const QObjectList siblings = w->parentWidget()->children();
        for (int i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
            auto *s = qobject_cast<QWidget *>(siblings.at(i));
            if (s && isControl(s) && s->geometry().intersects(w->geometry()))
                out << name(w) + QStringLiteral(" overlaps ") + name(s);
        }
    }
    return out;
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
