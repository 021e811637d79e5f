/*
 * Drives the option panels of a live editor and checks each change at two ends: the atomic value
 * stored in the processor and the notes that come out. A test sets a slider or combo box with a
 * synchronous notification, reads the option back at once, then lets the queued rebuild finish
 * before it looks at notes. Several tests end by checking that the model ran only once, so option
 * changes must work from the result of that run. Others cover options set before there is audio, a
 * reopened editor and a missing host tempo.
 */
#include "EditorFixture.h"

#include "notes/FrameTime.h"

#include <set>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
/** The notes once the rebuild that an option change queued is shown. */
std::vector<NoteEvent> notesOf (TonescribeAudioProcessor& processor)
{
    // Must come before the read, or the notes could still be those from before the option change.
    processor.finishPendingRebuilds();
    return processor.getFinalNotes();
}

// Order matters and times are compared exactly, with no tolerance; amplitude and other note data
// are ignored.
bool sameNotes (const std::vector<NoteEvent>& a, const std::vector<NoteEvent>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].midiNote != b[i].midiNote || a[i].timeBegin != b[i].timeBegin || a[i].timeEnd != b[i].timeEnd)
            return false;
    return true;
}

void choose (juce::ComboBox& box, int index)
{
    // The index is the zero-based row, not the item ID. Synchronous notification runs the
    // listeners before this returns, so callers can check the option on their next line.
    box.setSelectedItemIndex (index, juce::sendNotificationSync);
}
} // namespace

TEST_F (EditorTest, KnobsWriteTheirOptionAndRebuildTheNotes)
{
    dropExampleAndWait();
    auto& panel = view().getTranscriptionOptionsView();
    auto& options = processor().getTranscriptionOptions();
    const auto before = notesOf (processor());
    ASSERT_FALSE (before.empty());

    panel.minNoteDuration.getSlider().setValue (580.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (options.minNoteDurationMs.load(), 580.0f);
    const auto longOnly = notesOf (processor());
    ASSERT_FALSE (longOnly.empty());
    EXPECT_LT (longOnly.size(), before.size());
    // The 0.58 s limit is loosened by two model hops, because note times need not match the
    // millisecond setting exactly.
    for (const auto& note : longOnly)
        EXPECT_GE (note.timeEnd - note.timeBegin, 0.58 - 2.0 * kHopSize / kModelSampleRate);

    // A double-click returns each knob to its default.
    for (auto* knob : { &panel.noteSensibility, &panel.splitSensibility, &panel.minNoteDuration })
        knob->getSlider().setValue (knob->getSlider().getMinimum(), juce::sendNotificationSync);
    // The trip to the minimum above makes this a real change for every knob: a JUCE slider set to
    // the value it already has notifies nobody.
    for (auto* knob : { &panel.noteSensibility, &panel.splitSensibility, &panel.minNoteDuration })
        knob->getSlider().setValue (knob->getSlider().getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (options.noteSensibility.load(), 0.7f);
    EXPECT_FLOAT_EQ (options.splitSensibility.load(), 0.5f);
    EXPECT_FLOAT_EQ (options.minNoteDurationMs.load(), 125.0f);
    EXPECT_TRUE (sameNotes (notesOf (processor()), before));

    choose (panel.pitchBend, 1);
    EXPECT_EQ (options.pitchBendMode.load(), 1);
    // The one run belongs to the dropped example; none of the knob moves added another.
    EXPECT_EQ (processor().getNumModelRuns(), 1);
}

TEST_F (EditorTest, KnobShowsItsValueWhileHovered)
{
    auto& knob = view().getTranscriptionOptionsView().minNoteDuration;
    EXPECT_EQ (knob.getSlider().getTextFromValue (knob.getSlider().getValue()), "125");
    EXPECT_EQ (view().getTranscriptionOptionsView().noteSensibility.getSlider().getTextFromValue (0.7), "0.70");

    const juce::MouseEvent enter (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &knob.getSlider(), &knob.getSlider(), juce::Time::getCurrentTime(), {},
                                  juce::Time::getCurrentTime(), 1, false);
    knob.mouseEnter (enter);
    EXPECT_TRUE (knob.isHovered());
    knob.mouseExit (enter);
    EXPECT_FALSE (knob.isHovered());
}

TEST_F (EditorTest, NoteOptionsRerunOnlyThePostProcessing)
{
    dropExampleAndWait();
    auto& panel = view().getNoteOptionsView();
    auto& options = processor().getNoteOptions();
    const auto all = notesOf (processor());

    panel.noteRange.getSlider().setMinAndMaxValues (48.0, 72.0, juce::sendNotificationSync);
    EXPECT_EQ (options.lowestNote.load(), 48);
    EXPECT_EQ (options.highestNote.load(), 72);
    const auto inRange = notesOf (processor());
    EXPECT_LT (inRange.size(), all.size());
    // Both ends of the range are inclusive, so notes 48 and 72 themselves may stay.
    for (const auto& note : inRange)
    {
        EXPECT_GE (note.midiNote, 48);
        EXPECT_LE (note.midiNote, 72);
    }

    choose (panel.key, 3);      // "C"
    choose (panel.scale, 1);    // "Major"
    choose (panel.snapMode, 1); // "Remove"
    EXPECT_EQ (options.keyRoot.load(), 3);
    EXPECT_EQ (options.scaleKind.load(), 1);
    EXPECT_EQ (options.snapMode.load(), 1);
    // These are pitch classes, where C is 0, unlike the key list, where C is row 3. Note 64 gives
    // 64 % 12 = 4 and passes; 61 gives 1 and would fail.
    static const std::set<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };
    ASSERT_FALSE (notesOf (processor()).empty());
    for (const auto& note : notesOf (processor()))
        EXPECT_TRUE (cMajor.count (note.midiNote % 12) == 1) << note.midiNote;
    EXPECT_EQ (processor().getNumModelRuns(), 1);
}

TEST_F (EditorTest, OptionsChangedBeforeATranscriptionAreOnlyStored)
{
    auto& transcription = view().getTranscriptionOptionsView();
    transcription.minNoteDuration.getSlider().setValue (300.0, juce::sendNotificationSync);
    choose (view().getRhythmOptionsView().timeDivision, 7);
    EXPECT_FLOAT_EQ (processor().getTranscriptionOptions().minNoteDurationMs.load(), 300.0f);
    EXPECT_EQ (processor().getRhythmOptions().timeDivisionIndex.load(), 7);
    EXPECT_EQ (processor().getState(), ProcessorState::Empty);
    EXPECT_TRUE (processor().getFinalNotes().empty());

    // A reopened window shows the stored values.
    editor.reset (dynamic_cast<TonescribeEditor*> (processor().createEditor()));
    // The panel is fetched again because the reference taken at the top belonged to the editor
    // just replaced.
    EXPECT_DOUBLE_EQ (view().getTranscriptionOptionsView().minNoteDuration.getSlider().getValue(), 300.0);
    EXPECT_EQ (view().getRhythmOptionsView().timeDivision.getText(), "1/16");

    // The next transcription uses them.
    dropExampleAndWait();
    ASSERT_FALSE (processor().getFinalNotes().empty());
    for (const auto& note : processor().getFinalNotes())
        EXPECT_GE (note.timeEnd - note.timeBegin, 0.3 - 2.0 * kHopSize / kModelSampleRate);
}

TEST_F (EditorTest, RhythmOptionsPullARecordingOntoTheGrid)
{
    // 120 bpm 3/4, recording half a beat after a bar line.
    recordExampleAndWait (fullTransport (120.0, 3, 4, 3.0, 3.5, true));
    auto& panel = view().getRhythmOptionsView();
    EXPECT_TRUE (panel.isEnabled());
    EXPECT_EQ (panel.tempoLine(), "TEMPO  120");
    EXPECT_EQ (panel.signatureLine(), "TIME SIGNATURE  3 / 4");

    choose (panel.timeDivision, 3); // "1/4"
    // The slider counts in percent and the option is a fraction, so 100 is stored as 1. Only full
    // force puts notes exactly on the grid, which the check below relies on.
    panel.force.getSlider().setValue (100.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor().getRhythmOptions().quantizeForce.load(), 1.0f);
    const auto notes = notesOf (processor());
    ASSERT_FALSE (notes.empty());
    for (const auto& note : notes)
    {
        // Note times count from the start of the recording, half a beat (0.25 s) after the bar
        // line, and a beat lasts 0.5 s. A note at 0.75 s gives (0.75 + 0.25) / 0.5 = 2, a whole
        // beat.
        const double beats = (note.timeBegin + 0.25) / 0.5;
        EXPECT_NEAR (beats, std::round (beats), 1e-6) << note.timeBegin;
    }
    EXPECT_EQ (processor().getNumModelRuns(), 1);
}

TEST_F (EditorTest, RhythmPanelWithoutHostTempoShowsADash)
{
    EXPECT_EQ (view().getRhythmOptionsView().tempoLine(), "TEMPO  -");
    EXPECT_EQ (view().getRhythmOptionsView().signatureLine(), "TIME SIGNATURE  - / -");
}
