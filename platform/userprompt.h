#ifndef USERPROMPT_H
#define USERPROMPT_H

#include <QString>
#include <memory>

// A progress display for long core operations (integrity check, reanalysis).
class userProgress
{
public:
    virtual ~userProgress() = default;
    virtual void setRange(int minimum, int maximum) = 0;
    virtual void setValue(int value) = 0;
    virtual void setLabelText(const QString &text) = 0;
    virtual bool wasCanceled() const = 0;
    // Lets pending events run (the GUI processes its event queue).
    virtual void processEvents() = 0;
};

// How core code asks the user something. The GUI installs an implementation
// that shows message boxes and progress dialogs; without one, warnings are
// logged and questions get their default answer.
class userPrompt
{
public:
    // Same values as the standard message box buttons.
    enum eButton {
        NoButton = 0x00000000,
        Ok = 0x00000400,
        Yes = 0x00004000,
        No = 0x00010000,
        Cancel = 0x00400000
    };
    enum eIcon { Information, Warning, Critical, Question };

    virtual ~userPrompt() = default;

    // A modal box; returns the button pressed.
    virtual int message(eIcon icon, const QString &title, const QString &text,
                        int buttons = Ok, int defaultButton = NoButton) = 0;

    // A progress display; cancelable adds a cancel button. modal: window-modal.
    virtual std::unique_ptr<userProgress> progress(const QString &title, bool cancelable,
                                                   bool modal) = 0;

    void warn(const QString &title, const QString &text) { message(Warning, title, text, Ok); }
    void inform(const QString &title, const QString &text) { message(Information, title, text, Ok); }
    bool askYesNo(const QString &title, const QString &text, int defaultButton = NoButton)
    {
        return message(Question, title, text, Yes | No, defaultButton) == Yes;
    }

    // The installed prompt, never null.
    static userPrompt *instance();
    // Installs a prompt (not owned); nullptr restores the logging default.
    static void setInstance(userPrompt *prompt);
};

#endif
