#include "PianoRoll.h"

#include "Fonts.h"
#include "Keyboard.h"
#include "Palette.h"
#include "ViewMath.h"

#include "notes/FrameTime.h"
#include "plugin/TonescribeAudioProcessor.h"

#include <array>

namespace tonescribe
{
PianoRoll::PianoRoll (TonescribeAudioProcessor& owner, Keyboard& keys) : playhead (owner), processor (owner), keyboard (keys)
{
    amplitudeColours.addColour (0.0, juce::Colour (0xFF008000));
    amplitudeColours.addColour (0.5, juce::Colour (0xFF0000FF));
    amplitudeColours.addColour (1.0, juce::Colour (0xFFFF0000));
    keyboard.addChangeListener (this);
    addAndMakeVisible (playhead);
}

PianoRoll::~PianoRoll()
{
    keyboard.removeChangeListener (this);
}

void PianoRoll::resized()
{
    playhead.setBounds (getLocalBounds());
}

juce::Rectangle<float> PianoRoll::rowOf (int midiNote) const
{
    const auto row = view::noteRow (
        midiNote, static_cast<float> (getHeight()), [this] (int note) { return keyboard.getKeyStartPosition (note); },
        keyboard.getKeyWidth());
    return { 0.0f, row.top, static_cast<float> (getWidth()), row.height };
}

void PianoRoll::mouseDown (const juce::MouseEvent& event)
{
    processor.getPlayer().seek (view::timeOfX (event.position.x, processor.getViewState().pixelsPerSecond));
}

void PianoRoll::paint (juce::Graphics& g)
{
    g.setColour (BLACK_35);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    if (processor.getState() != ProcessorState::Transcribed)
        return;

    const auto area = getLocalBounds().toFloat();
    for (int note = 21; note <= 108; ++note)
    {
        const auto row = rowOf (note);
        if (row.isEmpty() || ! row.intersects (area))
            continue;
        g.setColour (view::isWhiteNote (note) ? juce::Colour (0x33FFFFFF) : juce::Colour (0x33000000));
        g.fillRect (row);
    }

    paintBeatGrid (g);
    paintNotes (g);
    if (processor.getFinalNotes().empty())
        paintNoNotes (g);
}

void PianoRoll::paintNoNotes (juce::Graphics& g) const
{
    auto area = getLocalBounds();
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
        area = area.getIntersection (viewport->getViewArea().withY (0).withHeight (getHeight()));
    const auto box = area.withSizeKeepingCentre (juce::jmin (area.getWidth() - 20, 300), 52);
    g.setColour (WHITE_80);
    g.fillRoundedRectangle (box.toFloat(), 4.0f);
    g.setColour (BLACK);
    g.setFont (LARGE_FONT());
    g.drawText ("No notes found", box.withHeight (30).translated (0, 4), juce::Justification::centred, true);
    g.setFont (VALUE_FONT());
    g.drawText ("Try a higher NOTE SENSIBILITY or a wider RANGE", box.withTrimmedTop (30), juce::Justification::centred, true);
}

void PianoRoll::paintBeatGrid (juce::Graphics& g) const
{
    const auto& rhythm = processor.getHostRhythmInfo();
    if (! rhythm.quantizable)
        return;

    const auto [numerator, denominator] = *rhythm.timeSignature;
    g.setColour (WHITE_SOLID);
    const auto height = static_cast<float> (getHeight());
    const auto clip = g.getClipBounds();
    for (const auto& line : view::beatGrid (*rhythm.tempoBpm, numerator, denominator, *rhythm.barStartPpq, *rhythm.startPpq,
                                            static_cast<float> (juce::jmin (getWidth(), clip.getRight() + 1)),
                                            processor.getViewState().pixelsPerSecond, static_cast<float> (clip.getX() - 1)))
        g.drawLine (line.x, 0.0f, line.x, height, line.barLine ? 1.0f : 0.5f);
}

void PianoRoll::paintNotes (juce::Graphics& g) const
{
    const bool showBends = processor.getTranscriptionOptions().pitchBendMode.load() == 1;
    const auto pixelsPerSecond = processor.getViewState().pixelsPerSecond;
    const auto clip = g.getClipBounds().toFloat();
    // The rows once per paint; a long take has thousands of notes, most of them out of sight.
    std::array<juce::Rectangle<float>, 128> rows;
    for (int pitch = 21; pitch <= 108; ++pitch)
        rows[static_cast<size_t> (pitch)] = rowOf (pitch);
    const auto fromTime = view::timeOfX (clip.getX() - 2.0f, pixelsPerSecond);
    const auto toTime = view::timeOfX (clip.getRight() + 2.0f, pixelsPerSecond);
    for (const auto& note : processor.getFinalNotes())
    {
        if (note.timeEnd < fromTime || note.timeBegin > toTime)
            continue;
        const auto row = rows[static_cast<size_t> (juce::jlimit (21, 108, note.midiNote))];
        if (row.getY() < 0.0f)
            continue;

        const auto x = static_cast<float> (view::xOfTime (note.timeBegin, pixelsPerSecond));
        const auto width = static_cast<float> (view::xOfTime (note.timeEnd - note.timeBegin, pixelsPerSecond));
        const juce::Rectangle<float> box (x, row.getY(), width, row.getHeight());
        if (! box.expanded (1.0f, row.getHeight() * 3.0f).intersects (clip))
            continue;

        g.setColour (amplitudeColours.getColourAtPosition (juce::jlimit (0.0, 1.0, note.amplitude)));
        g.fillRect (box);
        g.setColour (juce::Colour (0xFF000000));
        g.drawRect (box, 0.5f);

        if (! showBends || note.bendBins.empty())
            continue;

        const auto centre = row.getY() + row.getHeight() / 2.0f;
        juce::Path bend;
        bend.startNewSubPath (x, centre);
        for (size_t j = 0; j < note.bendBins.size(); ++j)
        {
            const auto t = static_cast<double> (j) * kHopSize / kModelSampleRate + note.timeBegin;
            bend.lineTo (static_cast<float> (view::xOfTime (t, pixelsPerSecond)),
                         centre - static_cast<float> (note.bendBins[j]) * row.getHeight() / 3.0f);
        }
        bend.lineTo (static_cast<float> (view::xOfTime (note.timeEnd, pixelsPerSecond)), centre);
        g.setColour (WHITE_SOLID);
        g.strokePath (bend, juce::PathStrokeType (1.0f));
        bend.closeSubPath();
        g.setColour (juce::Colour (0x99FFFDF6));
        g.fillPath (bend);
    }
}
} // namespace tonescribe
