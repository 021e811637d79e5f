#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tonescribe
{
/** Shows an error to the user: a title, a text and one OK button. Message thread. */
using UserMessageHandler = std::function<void (const juce::String& title, const juce::String& text)>;

/** Message thread: true when there is a screen to show a window on. */
bool hasDisplay();

/**
    The framework's asynchronous alert box, without an icon; without a display the message
    goes to the standard error stream instead.
*/
UserMessageHandler makeAlertWindowMessageHandler();
} // namespace tonescribe
