/*
 * Shows the window's scale as a percentage and offers a fixed list of scales in a popup menu. A
 * click opens the menu and returns at once; the menu's callback later passes the pick to choose(),
 * which limits it and hands it to onScaleChosen. The button stores no scale itself: its text and
 * the ticked entry come from the processor's view state.
 */
#include "ScaleMenu.h"

#include "Fonts.h"
#include "Palette.h"
#include "ViewMath.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
namespace
{
juce::String percent (double scale)
{
    return juce::String (juce::roundToInt (scale * 100.0)) + " %";
}
} // namespace

ScaleMenu::ScaleMenu (TonescribeAudioProcessor& owner, std::function<void (double)> chosen)
    : juce::TextButton ("ScaleMenu"), processor (owner), onScaleChosen (std::move (chosen))
{
    setName ("ScaleMenu");
    setTooltip ("Window size: 75 % to 200 % (or drag the window's corner)");
    setWantsKeyboardFocus (false);
    setColour (juce::TextButton::buttonColourId, WHITE_70);
    setColour (juce::TextButton::textColourOffId, BLACK);
    refreshText();
}

const std::vector<double>& ScaleMenu::scales()
{
    static const std::vector<double> list { 0.75, 0.9, 1.0, 1.25, 1.5, 1.75, 2.0 };
    return list;
}

void ScaleMenu::refreshText()
{
    setButtonText (percent (processor.getViewState().windowScale));
}

void ScaleMenu::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (down ? WHITE_SOLID : (highlighted ? WHITE_80 : WHITE_70));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (BLACK.withAlpha (0.25f));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
    g.setColour (BLACK);
    g.setFont (LABEL_FONT());
    g.drawText (getButtonText(), getLocalBounds().withTrimmedRight (12), juce::Justification::centred, false);
    // A small arrow: it opens a menu.
    const auto x = static_cast<float> (getWidth()) - 13.0f, y = static_cast<float> (getHeight()) / 2.0f - 1.5f;
    juce::Path arrow;
    arrow.addTriangle (x, y, x + 7.0f, y, x + 3.5f, y + 4.0f);
    g.fillPath (arrow);
}

void ScaleMenu::choose (double scale)
{
    if (onScaleChosen)
        onScaleChosen (view::limitWindowScale (scale));
    // Read after the callback, so the text shows the scale the window really took.
    refreshText();
}

void ScaleMenu::clicked()
{
    juce::PopupMenu menu;
    const auto current = processor.getViewState().windowScale;
    // A dismissed menu returns 0, so ids start at 1 and the callback subtracts 1: id 4 is index 3,
    // 125 %.
    int id = 1;
    // A window dragged by its corner need not match an entry exactly, so half a percent of
    // tolerance applies: 0.752 still ticks 75 %.
    for (const auto scale : scales())
        menu.addItem (id++, percent (scale), true, std::abs (scale - current) < 0.005);
    // The button may be deleted while the menu is open; the SafePointer is then null and the pick
    // is dropped.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safeThis = juce::Component::SafePointer<ScaleMenu> (this)] (int result)
                        {
                            if (safeThis != nullptr && result > 0)
                                safeThis->choose (scales()[static_cast<size_t> (result - 1)]);
                        });
}
} // namespace tonescribe
