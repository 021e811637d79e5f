/*
 * Maps a key press to a view action by testing modifiers first, then key codes and typed
 * characters. It holds no state, and the first match wins.
 */
#include "ViewKeys.h"

namespace tonescribe
{
ViewKeyAction viewKeyAction (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Keys with Ctrl, Cmd or Alt belong to the editing commands or the host.
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
        return ViewKeyAction::none;
    const auto code = key.getKeyCode();
    const auto character = key.getTextCharacter();
    if (code == juce::KeyPress::spaceKey)
        return ViewKeyAction::playPause;
    if (code == juce::KeyPress::returnKey || code == juce::KeyPress::homeKey)
        return ViewKeyAction::toStart;
    if (code == juce::KeyPress::endKey)
        return ViewKeyAction::toEnd;
    // Accepts either the typed character or the key code, since a layout may report '+' as the
    // character of a shifted '=' key.
    const auto is = [code, character] (juce::juce_wchar c) { return character == c || code == static_cast<int> (c); };
    if (is ('+') || is ('=') || code == juce::KeyPress::numberPadAdd)
        return ViewKeyAction::zoomIn;
    if (is ('-') || code == juce::KeyPress::numberPadSubtract)
        return ViewKeyAction::zoomOut;
    // Shift is refused here because the code may still be '0' when another character is typed.
    if (is ('0') && ! mods.isShiftDown())
        return ViewKeyAction::zoomToTake;
    return ViewKeyAction::none;
}
} // namespace tonescribe
