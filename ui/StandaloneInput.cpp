/*
 * Searches the whole window, from its top-level component down, for a visible label with exactly
 * the muted-input banner's text.
 */
#include "StandaloneInput.h"

namespace tonescribe
{
namespace
{
// The text of the framework's Standalone window while its input is muted.
const juce::String kMutedBannerText = "Audio input is muted to avoid feedback loop";

bool holdsVisibleBanner (const juce::Component& component)
{
    // A hidden component hides its children too, so its branch is skipped and a banner inside it
    // does not count.
    if (! component.isVisible())
        return false;
    if (const auto* label = dynamic_cast<const juce::Label*> (&component);
        label != nullptr && label->getText() == kMutedBannerText)
        return true;
    for (const auto* child : component.getChildren())
        if (holdsVisibleBanner (*child))
            return true;
    return false;
}
} // namespace

bool showsMutedInputBanner (const juce::Component& component)
{
    const auto* top = component.getTopLevelComponent();
    return top != nullptr && holdsVisibleBanner (*top);
}
} // namespace tonescribe
