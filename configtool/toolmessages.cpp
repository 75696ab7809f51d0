/*
 * Forwards the tool's messages to Qt message boxes, whose event loop holds the caller until the
 * user answers.
 */
#include "toolmessages.h"

#include <QMessageBox>

ToolMessages::~ToolMessages() = default;

void ToolMessages::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void ToolMessages::error(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.exec();
}
