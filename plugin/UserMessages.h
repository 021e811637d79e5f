#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tonescribe
{
/** Shows an error to the user: a title, a text and one OK button. Message thread. */
using UserMessageHandler = std::function<void (const juce::String& title, const juce::String& text)>;

/** The framework's asynchronous alert box, without an icon. */
UserMessageHandler makeAlertWindowMessageHandler();
} // namespace tonescribe
