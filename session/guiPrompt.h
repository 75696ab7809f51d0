#ifndef GUIPROMPT_H
#define GUIPROMPT_H

#include "userprompt.h"

// Shows the core's questions as message boxes and progress dialogs.
class guiPrompt : public userPrompt
{
public:
    int message(eIcon icon, const QString &title, const QString &text, int buttons,
                int defaultButton) override;
    std::unique_ptr<userProgress> progress(const QString &title, bool cancelable,
                                           bool modal) override;
};

#endif
