/*
 * Puts the core's questions and progress reports on screen through Qt. message() blocks until the
 * user answers and returns the chosen button, while progress() returns at once with an object
 * whose destructor removes the dialog. The caller drives that object itself, setting values and
 * polling wasCanceled().
 */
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
        // For a modal dialog Qt handles pending events inside setValue(), so other slots may run
        // before this returns.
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
    // Becomes null if the dialog is deleted elsewhere; the setters then do nothing, wasCanceled()
    // gives false and the destructor deletes a null pointer, which has no effect.
    QPointer<QProgressDialog> dialog;
};

} // namespace

int guiPrompt::message(eIcon icon, const QString &title, const QString &text, int buttons,
                       int defaultButton)
{
    // Indexed by eIcon, so the order here must follow that enumeration's.
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question};
    // Texts may carry names reported by a sensor: never read them as rich text.
    QMessageBox box(icons[icon], title, text, QMessageBox::StandardButtons(buttons));
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != NoButton)
        box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    return box.exec();
}

std::unique_ptr<userProgress> guiPrompt::progress(const QString &title, bool cancelable,
                                                  bool modal)
{
    return std::make_unique<dialogProgress>(title, cancelable, modal);
}
