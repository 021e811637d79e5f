#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tonescribe
{
/** Fills `box` with `names` (item ids from 1), selects the stored index, and writes the index on every change. */
template <typename Names>
void setUpOptionComboBox (juce::ComboBox& box, const juce::String& name, const Names& names, juce::Justification justification,
                          std::atomic<std::int32_t>& field, std::function<void()> onChange)
{
    box.setName (name);
    int id = 1;
    for (const auto* text : names)
        box.addItem (text, id++);
    box.setEditableText (false);
    box.setJustificationType (justification);
    box.setSelectedItemIndex (field.load(), juce::dontSendNotification);
    box.onChange = [&box, &field, onChange = std::move (onChange)]
    {
        const auto index = box.getSelectedItemIndex();
        if (index < 0)
            return;
        field.store (index);
        if (onChange)
            onChange();
    };
}
} // namespace tonescribe
