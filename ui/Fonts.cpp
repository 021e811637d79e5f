/*
 * Builds the typefaces from font data compiled into the binary and derives the shared fonts from
 * them, once per process, on the first call of get().
 */
#include "Fonts.h"

#include <BinaryData.h>

namespace tonescribe
{
namespace
{
juce::Typeface::Ptr typefaceFrom (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
}
} // namespace

// Members are initialised in the order of their declaration, so the typefaces must stay declared
// before the fonts made from them.
EditorFonts::EditorFonts()
    : regular (typefaceFrom (BinaryData::MontserratRegular_ttf, BinaryData::MontserratRegular_ttfSize)),
      semiBold (typefaceFrom (BinaryData::MontserratSemiBold_ttf, BinaryData::MontserratSemiBold_ttfSize)),
      bold (typefaceFrom (BinaryData::MontserratBold_ttf, BinaryData::MontserratBold_ttfSize)),
      TITLE_FONT (juce::Font (bold).withHeight (18.0f)), LARGE_FONT (juce::Font (bold).withHeight (20.0f)),
      LABEL_FONT (juce::Font (semiBold).withHeight (10.0f)), VALUE_FONT (juce::Font (regular).withHeight (10.0f))
{
}

const EditorFonts& EditorFonts::get()
{
    static const EditorFonts fonts;
    return fonts;
}
} // namespace tonescribe
