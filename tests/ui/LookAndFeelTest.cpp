/*
 * Checks the editor's drawing resources without opening a window: the embedded fonts, the colour
 * table, the rotary knob and the SVG icons. Knobs are drawn into transparent images and judged by
 * single pixels, at positions worked out from the same angles that were passed to the drawing
 * call. Colours are compared with a small tolerance where anti-aliasing may shift them, and
 * exactly where two drawings must agree.
 */
#include "EditorFixture.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/TonescribeLNF.h"

#include <BinaryData.h>

#include <cmath>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
/** A knob of the window's size, drawn into an image at `proportion` of its range. */
juce::Image drawKnob (TonescribeLNF& lnf, float proportion, int width = 62, int height = 62)
{
    // The image starts fully transparent, so a pixel with alpha 0 was never drawn on.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    juce::Slider slider;
    const auto pi = juce::MathConstants<float>::pi;
    // The sweep is 270 degrees clockwise, from 225 degrees (lower left) past the top at 2 pi to
    // 135 degrees (lower right).
    lnf.drawRotarySlider (g, 0, 0, width, height, proportion, 1.25f * pi, 2.75f * pi, slider);
    return image;
}

/** The pixel on the knob's track at `angle` (0 at twelve o'clock, clockwise). */
juce::Colour trackPixel (const juce::Image& image, float angle)
{
    // Must match the track radius used by the knob drawing: for 62 by 62 pixels it is 31 - 4 = 27
    // around (31, 31).
    const float radius = static_cast<float> (juce::jmin (image.getWidth(), image.getHeight())) * 0.5f - 4.0f;
    const float cx = image.getWidth() * 0.5f, cy = image.getHeight() * 0.5f;
    // Image y grows downwards, so the cosine is subtracted: angle 2 pi on a 62 pixel knob reads
    // the pixel (31, 4).
    return image.getPixelAt (juce::roundToInt (cx + radius * std::sin (angle)),
                             juce::roundToInt (cy - radius * std::cos (angle)));
}
} // namespace

TEST (LookAndFeel, FontsAreTheEmbeddedMontserratFaces)
{
    const auto& fonts = EditorFonts::get();
    for (const auto* typeface : { fonts.regular.get(), fonts.semiBold.get(), fonts.bold.get() })
    {
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "Montserrat");
    }
    EXPECT_EQ (fonts.bold->getStyle(), "Bold");
    EXPECT_EQ (fonts.semiBold->getStyle(), "SemiBold");
    EXPECT_EQ (fonts.regular->getStyle(), "Regular");

    struct Case
    {
        const juce::Font& font;
        float height;
        juce::Typeface* typeface;
    };
    for (const auto& c :
         { Case { fonts.TITLE_FONT, 18.0f, fonts.bold.get() }, Case { fonts.LARGE_FONT, 20.0f, fonts.bold.get() },
           Case { fonts.LABEL_FONT, 10.0f, fonts.semiBold.get() }, Case { fonts.VALUE_FONT, 10.0f, fonts.regular.get() } })
    {
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
        // Compares pointers, not names, so each font has to use the shared typeface object itself
        // and not another copy of the same face.
        EXPECT_EQ (c.font.getTypefacePtr().get(), c.typeface);
    }

    // Every glyph the window writes has an outline.
    juce::Path outline;
    for (auto character : juce::String ("TRANSCRIPTION 0123456789 ./#!- abcxyz"))
    {
        // A space has no outline and would fail the check below.
        if (character == ' ')
            continue;
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (fonts.LABEL_FONT, juce::String::charToString (character), 0.0f, 0.0f);
        glyphs.createPath (outline);
        EXPECT_FALSE (outline.isEmpty()) << juce::String::charToString (character);
        // createPath adds to the path, so without clearing, one good glyph would hide an empty one
        // after it.
        outline.clear();
    }
}

TEST (LookAndFeel, RegistersTheColourTableAndSharedFonts)
{
    TonescribeLNF lnf;
    EXPECT_EQ (lnf.findColour (juce::ComboBox::backgroundColourId), WHITE_70);
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedBackgroundColourId), BLACK);
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedTextColourId), WHITE_SOLID);
    EXPECT_EQ (lnf.findColour (juce::Slider::backgroundColourId), KNOB_GREY);
    juce::ComboBox box;
    juce::Label label;
    EXPECT_EQ (lnf.getComboBoxFont (box), LABEL_FONT());
    EXPECT_EQ (lnf.getLabelFont (label), VALUE_FONT());
    EXPECT_EQ (lnf.getPopupMenuFont(), LABEL_FONT());
}

TEST (LookAndFeel, KnobArcCoversTheTrackUpToItsValue)
{
    TonescribeLNF lnf;
    const auto pi = juce::MathConstants<float>::pi;
    const float start = 1.25f * pi, end = 2.75f * pi;
    const auto atMinimum = drawKnob (lnf, 0.0f);
    const auto atMaximum = drawKnob (lnf, 1.0f);
    const auto halfWay = drawKnob (lnf, 0.5f);

    // The outer angles stay 0.2 radians inside the ends, about 5 pixels along a radius of 27, to
    // keep clear of the arc's edges; 2 pi is the top.
    for (float angle : { start + 0.2f, 2.0f * pi, end - 0.2f })
    {
        // At the minimum the whole track shows its background colour, and at the maximum the value
        // arc covers all of it.
        EXPECT_LT (colourDistance (trackPixel (atMinimum, angle), KNOB_GREY), 12) << angle;
        EXPECT_LT (colourDistance (trackPixel (atMaximum, angle), BLACK), 12) << angle;
    }
    // Half of the sweep ends at 1.25 pi + 0.75 pi = 2 pi, the top, so the left side is filled and
    // the right side is not.
    EXPECT_LT (colourDistance (trackPixel (halfWay, start + 0.3f), BLACK), 12);
    EXPECT_LT (colourDistance (trackPixel (halfWay, end - 0.3f), KNOB_GREY), 12);

    // The pointer dot sits 10 pixels from the centre in the direction of the value.
    const auto dot = [] (const juce::Image& image, float angle)
    { return image.getPixelAt (juce::roundToInt (31 + 10 * std::sin (angle)), juce::roundToInt (31 - 10 * std::cos (angle))); };
    // At the start angle the dot is read at (24, 38), at the end angle at (38, 38). The second
    // point must be untouched at the minimum, which shows that the dot moved and was not drawn at
    // both ends.
    EXPECT_GT (dot (atMinimum, start).getAlpha(), 200);
    EXPECT_EQ (dot (atMinimum, end).getAlpha(), 0);
    EXPECT_GT (dot (atMaximum, end).getAlpha(), 200);

    // The same knob drawn twice gives the same pixels.
    const auto again = drawKnob (lnf, 0.5f);
    // Both images come from the same look-and-feel object, so exact equality also shows that one
    // drawing leaves no state behind for the next.
    for (int y = 0; y < 62; ++y)
        for (int x = 0; x < 62; ++x)
            ASSERT_EQ (again.getPixelAt (x, y), halfWay.getPixelAt (x, y));
}

TEST (LookAndFeel, KnobInANonSquareAreaUsesTheSmallerSideAndStaysCentred)
{
    TonescribeLNF lnf;
    const auto wide = drawKnob (lnf, 1.0f, 100, 62);
    // Radius 27 around (50, 31): the top of the arc is at (50, 4), not at the image's edge.
    EXPECT_GT (wide.getPixelAt (50, 4).getAlpha(), 200);
    // Both points lie 40 pixels from the centre, outside the radius of 27, so an arc sized by the
    // width of 100 is ruled out.
    EXPECT_EQ (wide.getPixelAt (10, 31).getAlpha(), 0);
    EXPECT_EQ (wide.getPixelAt (90, 31).getAlpha(), 0);
}

TEST (LookAndFeel, IconsParseAtTheirSizes)
{
    struct Case
    {
        const char* data;
        int size;
        // An upper limit for the right and bottom edges, not the exact size; an icon may be
        // smaller.
        float expectedSide;
    };
    for (const auto& c : { Case { BinaryData::back_svg, BinaryData::back_svgSize, 35.0f },
                           Case { BinaryData::center_off_svg, BinaryData::center_off_svgSize, 35.0f },
                           Case { BinaryData::center_on_svg, BinaryData::center_on_svgSize, 35.0f },
                           Case { BinaryData::deleteicon_svg, BinaryData::deleteicon_svgSize, 35.0f },
                           Case { BinaryData::pause_svg, BinaryData::pause_svgSize, 35.0f },
                           Case { BinaryData::play_svg, BinaryData::play_svgSize, 35.0f },
                           Case { BinaryData::recordingoff_svg, BinaryData::recordingoff_svgSize, 33.0f },
                           Case { BinaryData::recordingon_svg, BinaryData::recordingon_svgSize, 35.0f },
                           Case { BinaryData::settings_svg, BinaryData::settings_svgSize, 35.0f } })
    {
        auto drawable = juce::Drawable::createFromImageData (c.data, static_cast<size_t> (c.size));
        ASSERT_NE (drawable, nullptr);
        const auto bounds = drawable->getDrawableBounds();
        EXPECT_GT (bounds.getWidth(), 0.0f);
        // Half a pixel of slack allows for outlines that reach slightly over the nominal side.
        EXPECT_LE (bounds.getRight(), c.expectedSide + 0.5f);
        EXPECT_LE (bounds.getBottom(), c.expectedSide + 0.5f);
    }

    // The record-on icon's centre is red.
    auto on = juce::Drawable::createFromImageData (BinaryData::recordingon_svg, BinaryData::recordingon_svgSize);
    juce::Image image (juce::Image::ARGB, 35, 35, true);
    {
        // The inner scope ends the Graphics object before the pixel is read, so all drawing has
        // reached the image by then.
        juce::Graphics g (image);
        on->draw (g, 1.0f);
    }
    EXPECT_LT (colourDistance (image.getPixelAt (17, 17), juce::Colour (0xFFF44434)), 12);
}
