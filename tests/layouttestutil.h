#ifndef LAYOUTTESTUTIL_H
#define LAYOUTTESTUTIL_H

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>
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

} // namespace layouttest

#endif
