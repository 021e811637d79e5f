#include "UserMessages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace tonescribe
{
bool hasDisplay()
{
    // Without a display (a render server, a batch host) the desktop lists no screen, and an
    // alert window would be laid out against a screen that does not exist.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

UserMessageHandler makeAlertWindowMessageHandler()
{
    return [] (const juce::String& title, const juce::String& text)
    {
        const auto show = [title, text]
        {
            if (hasDisplay())
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text);
            else
                std::cerr << "Tonescribe: " << title << (text.isEmpty() ? juce::String() : " " + text) << std::endl;
        };
        // The desktop is asked on the message thread only (a failure can be met on the set-up thread).
        if (juce::MessageManager::existsAndIsCurrentThread())
            show();
        else
            juce::MessageManager::callAsync (show);
    };
}
} // namespace tonescribe
