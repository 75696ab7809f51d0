#ifndef TOOLMESSAGES_H
#define TOOLMESSAGES_H

#include <QString>

class QWidget;

// The modal boxes of the tool's window. The default shows message boxes; tests
// install their own to answer without a nested event loop.
class ToolMessages
{
public:
    virtual ~ToolMessages();

    // A modal warning box with one OK button.
    virtual void warning(QWidget *parent, const QString &title, const QString &text);
    // A modal box with the warning icon and one OK button, without a parent window.
    virtual void error(const QString &title, const QString &text);
};

#endif // TOOLMESSAGES_H
