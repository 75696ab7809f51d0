#include "guiPrompt.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

namespace {

class dialogProgress : public userProgress
{
public:
    dialogProgress(const QString &title, bool cancelable, bool modal)
        : dialog(new QProgressDialog())
    {
        dialog->setWindowTitle(title);
        dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
        dialog->setWindowIcon(QIcon(":/images/Images/talvoren.ico"));
        if (!cancelable)
            dialog->setCancelButton(nullptr);
        if (modal)
            dialog->setWindowModality(Qt::WindowModal);
        dialog->setMinimumDuration(0);
        dialog->show();
    }
    ~dialogProgress() override { delete dialog.data(); }

    void setRange(int minimum, int maximum) override
    {
        if (dialog)
            dialog->setRange(minimum, maximum);
    }
    void setValue(int value) override
    {
        if (dialog)
            dialog->setValue(value);
    }
    void setLabelText(const QString &text) override
    {
        if (dialog)
            dialog->setLabelText(text);
    }
    bool wasCanceled() const override { return dialog && dialog->wasCanceled(); }
    void processEvents() override { QApplication::processEvents(); }

private:
    QPointer<QProgressDialog> dialog;
};

} // namespace

int guiPrompt::message(eIcon icon, const QString &title, const QString &text, int buttons,
                       int defaultButton)
{
    const auto b = QMessageBox::StandardButtons(buttons);
    const auto d = QMessageBox::StandardButton(defaultButton);
    switch (icon) {
    case Information:
        return QMessageBox::information(nullptr, title, text, b, d);
    case Warning:
        return QMessageBox::warning(nullptr, title, text, b, d);
    case Critical:
        return QMessageBox::critical(nullptr, title, text, b, d);
    case Question:
        return QMessageBox::question(nullptr, title, text, b, d);
    }
    return NoButton;
}

std::unique_ptr<userProgress> guiPrompt::progress(const QString &title, bool cancelable,
                                                  bool modal)
{
    return std::make_unique<dialogProgress>(title, cancelable, modal);
}
