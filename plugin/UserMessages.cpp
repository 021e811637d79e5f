#include "UserMessages.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonescribe
{
UserMessageHandler makeAlertWindowMessageHandler()
{
    return [] (const juce::String& title, const juce::String& text)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text);
    };
}
} // namespace tonescribe
