/*
 * Gives core code a prompt to call whether or not an interface is installed. instance() hands out
 * the installed object or a static fallback, which logs the message, answers at once and supplies
 * a progress object that ignores updates.
 */
#include "userprompt.h"

#include <QCoreApplication>
#include <QDebug>
#include <atomic>

namespace {

class nullProgress : public userProgress
{
public:
    void setRange(int, int) override {}
    void setValue(int) override {}
    void setLabelText(const QString &) override {}
    bool wasCanceled() const override { return false; }
    // Pending events still run, so timers and queued calls go on during a long operation.
    void processEvents() override { QCoreApplication::processEvents(); }
};

// Used when no GUI is present: logs and answers with the default button.
class loggingPrompt : public userPrompt
{
public:
    int message(eIcon, const QString &title, const QString &text, int buttons,
                int defaultButton) override
    {
        qDebug() << "userPrompt:" << title << "-" << text;
        if (defaultButton != NoButton)
            return defaultButton;
        // With Yes | No and no default the answer is No, so askYesNo gives false; Yes is returned
        // only as the default.
        if (buttons & Ok)
            return Ok;
        if (buttons & No)
            return No;
        if (buttons & Cancel)
            return Cancel;
        return NoButton;
    }
    std::unique_ptr<userProgress> progress(const QString &, bool, bool) override
    {
        return std::make_unique<nullProgress>();
    }
};

loggingPrompt defaultPrompt;
std::atomic<userPrompt *> installed{nullptr};

} // namespace

userPrompt *userPrompt::instance()
{
    userPrompt *p = installed.load();
    return p ? p : &defaultPrompt;
}

void userPrompt::setInstance(userPrompt *prompt)
{
    installed.store(prompt);
}
