#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tonescribe
{
/**
    The window's three embedded Montserrat typefaces and the four fonts made from them.
    Created on first use and shared by every editor of the process; message thread.
*/
struct EditorFonts
{
    juce::Typeface::Ptr regular, semiBold, bold;

    /** Panel titles: Bold 18. */
    juce::Font TITLE_FONT;
    /** Text buttons and the empty-region prompt: Bold 20. */
    juce::Font LARGE_FONT;
    /** Combo boxes, pop-up menus, captions, the drag strip: SemiBold 10. */
    juce::Font LABEL_FONT;
    /** Labels and slider value texts: Regular 10. */
    juce::Font VALUE_FONT;

    static const EditorFonts& get();

private:
    EditorFonts();
};

/** Shorthands for the shared fonts. */
inline const juce::Font& TITLE_FONT()
{
    return EditorFonts::get().TITLE_FONT;
}
inline const juce::Font& LARGE_FONT()
{
    return EditorFonts::get().LARGE_FONT;
}
inline const juce::Font& LABEL_FONT()
{
    return EditorFonts::get().LABEL_FONT;
}
inline const juce::Font& VALUE_FONT()
{
    return EditorFonts::get().VALUE_FONT;
}
} // namespace tonescribe
