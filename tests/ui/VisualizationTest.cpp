/*
 * Exercises the editor's visualization panel: file drags and drops, recording, the drawing of
 * notes and beat lines, tempo entry, level sliders, MIDI export and the view that follows
 * playback. A test brings the processor into a state by a drop, a click or audio pushed through
 * the harness, often calls component callbacks by hand, and then checks the processor, the layout
 * or the pixels of a snapshot. Transcription finishes asynchronously, so tests that need its
 * result wait for the Transcribed state first, and typed tempos need the message queue pumped
 * before the processor is read. Pixel checks turn panel positions into window pixels through the
 * offsets below, so a change of layout must be carried over to them.
 */
#include "EditorFixture.h"

#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "ui/Palette.h"
#include "ui/ViewMath.h"

#include <algorithm>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
// Where the visualization's parts sit in the window.
constexpr int kPanelX = 328, kPanelY = 120;
// The region begins 50 pixels into the panel, at window x 378; the width checks below subtract the
// same 50 from the panel's width.
constexpr int kRegionX = kPanelX + 50;
constexpr int kRollY = kPanelY + 108;

// Writes wav content whatever extension the name carries, so a test can vary the name alone. The
// length is given in seconds and cut to whole samples: 2.0 gives 88200. A failed write is reported
// but does not stop the test, and the path is returned all the same.
juce::File writeTone (const juce::String& name, double seconds = 2.0)
{
    const auto file = useTemporaryHome().getChildFile (name);
    EXPECT_TRUE (writeAudioFile (file, "wav", makeTone (1, static_cast<int> (seconds * 44100), 44100.0), 44100.0));
    return file;
}

/** Mean colour of a small square, in window pixels. */
juce::Colour meanColour (const juce::Image& image, int x, int y, int size = 3)
{
    // Channels are summed as integers and divided by the pixel count, 9 for the default size, with
    // fractions dropped. The size must be at least 1, or the division has no pixels to divide by.
    int r = 0, g = 0, b = 0, n = 0;
    for (int dy = 0; dy < size; ++dy)
        for (int dx = 0; dx < size; ++dx, ++n)
        {
            const auto c = image.getPixelAt (x + dx, y + dy);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
        }
    return juce::Colour (static_cast<juce::uint8> (r / n), static_cast<juce::uint8> (g / n), static_cast<juce::uint8> (b / n));
}
} // namespace

TEST_F (EditorTest, PromptInvitesAFileAndSaysYummyWhileOneIsOver)
{
    auto& region = visualization().region;
    const auto idle = snapshot();
    savePicture (idle, "empty");
    // The prompt is a 70 % cream panel: light.
    const auto promptColour = meanColour (idle, kRegionX + 20, kPanelY + 10);
    EXPECT_GT (promptColour.getBrightness(), 0.8f);

    const juce::StringArray files { writeTone ("over.wav").getFullPathName() };
    EXPECT_TRUE (region.isInterestedInFileDrag (files));
    // The drag callbacks are called directly, in the order a real drag would send them: the
    // interest check, enter, then exit.
    region.fileDragEnter (files, 10, 10);
    EXPECT_TRUE (region.audio.isFileOver());
    const auto over = snapshot();
    savePicture (over, "file-over");
    // Compared with the idle brightness rather than a fixed value: the panel has to darken by more
    // than 0.2 while the file is over it.
    EXPECT_LT (meanColour (over, kRegionX + 20, kPanelY + 10).getBrightness(), promptColour.getBrightness() - 0.2f);

    region.fileDragExit (files);
    EXPECT_FALSE (region.audio.isFileOver());
    // A fresh snapshot must give exactly the idle colour, so no trace of the highlight may stay
    // after the exit.
    EXPECT_EQ (meanColour (snapshot(), kRegionX + 20, kPanelY + 10), promptColour);

    // A file the plug-in cannot read does not light the region.
    region.fileDragEnter (juce::StringArray ("notes.txt"), 10, 10);
    EXPECT_FALSE (region.audio.isFileOver());
}

TEST_F (EditorTest, DropsTakeTheFirstLowerCaseAudioFileOnly)
{
    auto& region = visualization().region;
    // The content is a valid wav; the upper-case extension is the one thing that can get this file
    // refused.
    const auto upper = writeTone ("LOUD.WAV");
    region.filesDropped (juce::StringArray (upper.getFullPathName()), 1, 1);
    // An assertion that ends the test, because the next lines index the first message.
    ASSERT_EQ (harness->messages.size(), 1u);
    EXPECT_EQ (harness->messages[0].first, "Could not load the file.");
    EXPECT_EQ (harness->messages[0].second, "Check your file format (Accepted formats: .wav, .aiff, .flac, .mp3, .ogg).");
    EXPECT_EQ (processor().getState(), ProcessorState::Empty);

    // The lengths differ, 2 and 3 seconds, so the duration confirms which of the two files was
    // loaded, independently of the name.
    const auto first = writeTone ("first.wav", 2.0), second = writeTone ("second.wav", 3.0);
    region.filesDropped (juce::StringArray (first.getFullPathName(), second.getFullPathName()), 1, 1);
    EXPECT_EQ (processor().getSourceAudio().getFileName(), "first");
    EXPECT_NEAR (processor().getSourceAudio().getDurationSeconds(), 2.0, 0.01);
    // Transcribing refuses further drops.
    if (processor().getState() == ProcessorState::Transcribing)
    {
        EXPECT_FALSE (region.isInterestedInFileDrag (juce::StringArray (second.getFullPathName())));
    }
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    EXPECT_TRUE (region.isInterestedInFileDrag (juce::StringArray (second.getFullPathName())));
    // While a transcription runs, drags are refused and a drop changes nothing.
    processor().setState (ProcessorState::Transcribing);
    // The state was set by hand, with no job behind it, so this check runs every time. The
    // conditional one above depends on whether the transcription is still running when it is
    // reached.
    EXPECT_FALSE (region.isInterestedInFileDrag (juce::StringArray (second.getFullPathName())));
    region.filesDropped (juce::StringArray (second.getFullPathName()), 1, 1);
    EXPECT_EQ (processor().getSourceAudio().getFileName(), "first");
    processor().setState (ProcessorState::Transcribed);
    // A 2-second source keeps the region at the viewport's width.
    EXPECT_EQ (region.getWidth(), visualization().getWidth() - 50);
    // Still the one message from the upper-case file: neither the drop of two files nor the
    // refused drop added another.
    EXPECT_EQ (harness->messages.size(), 1u);
}

TEST_F (EditorTest, RecordingRefusesDropsAndTheViewFollowsTheWaveform)
{
    auto& region = visualization().region;
    click (view().getRecordButton());
    const juce::StringArray files { writeTone ("late.wav").getFullPathName() };
    EXPECT_FALSE (region.isInterestedInFileDrag (files));
    region.filesDropped (files, 1, 1);
    EXPECT_EQ (processor().getState(), ProcessorState::Recording);

    // Nine seconds make about 900 pixels, more than the view holds, so the region has to grow and
    // the view has to scroll.
    harness->process (makeTone (2, 44100 * 9, 44100.0));
    // Called by hand so that the new width and scroll position are in place for the next lines,
    // without waiting for a change message.
    region.thumbnailChanged();
    EXPECT_GT (region.getWidth(), visualization().getWidth() - 50);
    // The region's width less the view's width is the furthest scroll position, which keeps the
    // newest audio at the right edge in sight.
    EXPECT_EQ (visualization().viewport.getViewPositionX(), region.getWidth() - visualization().viewport.getViewWidth());
    click (view().getRecordButton());
}

TEST_F (EditorTest, ALongSourceWidensTheRegionAtOneHundredPixelsPerSecond)
{
    visualization().region.filesDropped (juce::StringArray (writeTone ("long.wav", 30.0).getFullPathName()), 1, 1);
    // 30 seconds at 100 pixels each. The width is checked straight after the drop, before the
    // wait, so it must not depend on the transcription's result.
    EXPECT_EQ (visualization().region.getWidth(), 3000);
    waitForState (ProcessorState::Transcribed);
}

TEST_F (EditorTest, NotesAreDrawnInTheRowsOfTheirPitches)
{
    dropExampleAndWait();
    auto image = snapshot();
    savePicture (image, "transcribed");

    // The expected colours are built here from literal values, so a changed note colour in the
    // editor shows up as a failure. Between the stops they blend: amplitude 0.25 lies halfway from
    // green to blue.
    juce::ColourGradient amplitudeColours;
    amplitudeColours.addColour (0.0, juce::Colour (0xFF008000));
    amplitudeColours.addColour (0.5, juce::Colour (0xFF0000FF));
    amplitudeColours.addColour (1.0, juce::Colour (0xFFFF0000));
    auto& roll = visualization().region.pianoRoll;
    const auto& notes = processor().getFinalNotes();
    ASSERT_FALSE (notes.empty());
    int drawn = 0, visible = 0;
    for (const auto& note : notes)
    {
        const auto row = roll.rowOf (note.midiNote);
        const auto pixelsPerSecond = visualization().region.getPixelsPerSecond();
        // These are positions in the region. They serve as positions in the view too, which holds
        // while the view is scrolled to its start.
        const int x0 = static_cast<int> (view::xOfTime (note.timeBegin, pixelsPerSecond)),
                  x1 = static_cast<int> (view::xOfTime (note.timeEnd, pixelsPerSecond));
        // Leaves out notes that cannot be sampled reliably: rows partly outside the roll or under
        // 5 pixels high, and notes under 6 pixels wide or running past the view's right edge. At
        // 100 pixels per second 6 pixels are 60 ms.
        if (row.getY() < 0.0f || row.getBottom() > static_cast<float> (roll.getHeight()) || row.getHeight() < 5.0f ||
            x1 - x0 < 6 || x1 + 1 > visualization().viewport.getViewWidth())
            continue;
        // A later note of the same pitch may be drawn over this one.
        const bool covered = std::any_of (notes.begin(), notes.end(),
                                          [&note] (const NoteEvent& other)
                                          {
                                              // Addresses tell the note from itself, which works
                                              // because both loops refer to elements of the same
                                              // container. Notes that merely touch do not count:
                                              // 1.0 to 2.0 and 2.0 to 3.0 fail the strict
                                              // comparison. The test is symmetric, so both notes
                                              // of an overlapping pair are skipped.
                                              return &other != &note && other.midiNote == note.midiNote &&
                                                     other.timeBegin < note.timeEnd && note.timeBegin < other.timeEnd;
                                          });
        if (covered)
            continue;
        ++visible;
        // The sample is taken at the middle of the note in both directions, as far as possible
        // from its edges.
        const int x = kRegionX + (x0 + x1) / 2, y = kRollY + static_cast<int> (row.getCentreY());
        const auto colour = image.getPixelAt (x, y);
        // Amplitude 0 is green, 0.5 blue, 1 red.
        const auto expected = amplitudeColours.getColourAtPosition (juce::jlimit (0.0, 1.0, note.amplitude));
        EXPECT_LT (colourDistance (colour, expected), 8) << note.midiNote << " at " << note.timeBegin << ": " << colour.toString()
                                                         << " for " << expected.toString() << " at " << x << ", " << y;
        drawn += colourDistance (colour, expected) < 8 ? 1 : 0;
        // The row above holds no part of the note.
        const auto outside = image.getPixelAt (x, kRollY + static_cast<int> (row.getY()) - 3);
        EXPECT_NE (outside, colour) << note.midiNote << " at " << note.timeBegin;
    }
    // Without a minimum the test would pass with nothing checked if the filters above dropped
    // every note.
    EXPECT_GT (visible, 3);
    EXPECT_EQ (drawn, visible);

    // Rows line up with the keyboard: a row's centre lies on its own key.
    auto& keyboard = visualization().keyboard;
    // 61 and 66 are black keys, the others white, so both kinds are compared with their rows.
    for (int note : { 48, 55, 60, 61, 66 })
    {
        const auto key = keyboard.getRectangleForKey (note);
        const auto row = roll.rowOf (note);
        EXPECT_TRUE (key.contains (2.0f, row.getCentreY())) << note;
    }
}

TEST_F (EditorTest, BeatGridForALoadedFileAndARecordingWithAHostGrid)
{
    // Returns the number of bright runs along one pixel row, 3 pixels below the roll's top. A
    // column is bright if it exceeds the darker of the columns 3 to its left and right by more
    // than 0.03. A line two pixels wide makes two bright columns in succession, and inLine lets it
    // count once.
    const auto gridColumn = [] (const juce::Image& image)
    {
        // Count the light vertical lines crossing a stretch of the roll without notes: runs of
        // columns clearly brighter than the row around them.
        const int y = kRollY + 3;
        int lines = 0;
        bool inLine = false;
        for (int x = kRegionX + 4; x < kRegionX + 580; ++x)
        {
            const auto here = image.getPixelAt (x, y).getBrightness();
            const auto around =
                juce::jmin (image.getPixelAt (x - 3, y).getBrightness(), image.getPixelAt (x + 3, y).getBrightness());
            const bool bright = here > around + 0.03f;
            lines += bright && ! inLine ? 1 : 0;
            inLine = bright;
        }
        return lines;
    };

    // A loaded file: the grid of the rhythm found in it, one line a beat; halving the tempo
    // leaves one line in two.
    dropExampleAndWait();
    const auto found = snapshot();
    savePicture (found, "transcribed-file-grid");
    // Read before the tempo is halved, since the later expectation is derived from the original
    // beat count.
    const double bpm = processor().getTranscriptionTempoBpm();
    // The scan covers 576 pixels, about 5.7 seconds at 100 pixels per second. At 120 bpm that
    // gives 11.4, cut to 11 beats, and 5 after halving. The tolerance of 2 allows for the rounding
    // and for lines at the ends of the scan.
    const int beatsInView = static_cast<int> (5.7 * bpm / 60.0);
    EXPECT_NEAR (gridColumn (found), beatsInView, 2) << bpm;
    click (view().getRhythmOptionsView().halveTempo);
    EXPECT_NEAR (gridColumn (snapshot()), beatsInView / 2, 2);
    click (view().getClearButton());

    recordExampleAndWait (fullTransport (120.0, 4, 4, 0.0, 0.0, true));
    const auto image = snapshot();
    savePicture (image, "transcribed-recording");
    // 120 bpm: a line every 50 pixels, about a dozen across the view.
    EXPECT_GE (gridColumn (image), 10);
}

TEST_F (EditorTest, TempoFieldLimitsTheExportTempo)
{
    dropExampleAndWait();
    auto& field = visualization().tempoField;
    ASSERT_TRUE (field.isVisible());
    // The second argument asks for a change notification, which arrives through the message queue;
    // without the pumping below the processor could still hold the old tempo.
    field.setText ("1000", true);
    pumpMessages (20);
    EXPECT_DOUBLE_EQ (processor().getTranscriptionTempoBpm(), 900.0);
    // Runs the field's callback without moving real keyboard focus. Afterwards the text has to
    // show the limited value, not the 1000 that was entered.
    field.onFocusLost();
    EXPECT_EQ (field.getText(), "900");
    field.setText ("95", true);
    pumpMessages (20);
    EXPECT_DOUBLE_EQ (processor().getTranscriptionTempoBpm(), 95.0);
    field.onFocusLost();

    // Text that is no tempo gives back the last one instead of the lowest tempo.
    for (const auto* text : { "", "1.2.3", "." })
    {
        field.setText (text, true);
        pumpMessages (20);
        field.onFocusLost();
        // Pumped again so that a change message caused by restoring the text is handled before the
        // tempo is checked.
        pumpMessages (20);
        EXPECT_EQ (field.getText(), "95") << text;
        EXPECT_DOUBLE_EQ (processor().getTranscriptionTempoBpm(), 95.0) << text;
    }
}

TEST_F (EditorTest, StripWritesTheNamedFileWithTheCurrentTempo)
{
    const auto song = writeTone ("song.wav", 3.0);
    visualization().region.filesDropped (juce::StringArray (song.getFullPathName()), 1, 1);
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    auto& strip = visualization().midiFileDrag;
    const auto target = strip.getTargetFile();
    EXPECT_EQ (target.getFileName(), "song_TSTranscription.mid");
    EXPECT_EQ (target.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));

    // Reads back the first tempo event of the file's first track. It returns -1, which no valid
    // tempo can match, if the file cannot be opened or parsed or holds no tempo event.
    const auto tempoOf = [] (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MidiFile midi;
        if (! in.openedOk() || ! midi.readFrom (in))
            return -1.0;
        for (const auto* event : *midi.getTrack (0))
            if (event->message.isTempoMetaEvent())
                return 60.0 / event->message.getTempoSecondsPerQuarterNote();
        return -1.0;
    };

    visualization().tempoField.setText ("90", true);
    pumpMessages (20);
    ASSERT_TRUE (strip.writeFile());
    // 90 bpm is stored as 666667 microseconds, which reads back as about 89.99996, well inside the
    // tolerance.
    EXPECT_NEAR (tempoOf (target), 90.0, 1e-3); // whole microseconds per quarter
    visualization().tempoField.setText ("140", true);
    pumpMessages (20);
    ASSERT_TRUE (strip.writeFile());
    // Since tempoOf stops at the first tempo event, reading 140 shows that the second write
    // replaced the first file's content instead of adding to it.
    EXPECT_NEAR (tempoOf (target), 140.0, 1e-3);
    target.deleteFile();

    click (view().getClearButton());
    // With the source cleared there is no name to put in front, so the bare suffix without its
    // underscore remains.
    EXPECT_EQ (strip.getTargetFile().getFileName(), "TSTranscription.mid");
}

TEST_F (EditorTest, LevelSlidersShowOverTheirZoneInTranscribedOnly)
{
    auto& panel = visualization();
    // Builds an event that names the given component as its source. The panel's own handler is
    // called with it, as if the mouse had entered that child, and the component decides which
    // slider appears.
    const auto event = [] (juce::Component& component)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                                 false);
    };
    panel.mouseEnter (event (panel.region.audio));
    EXPECT_FALSE (panel.audioLevel.isVisible());

    dropExampleAndWait();
    panel.mouseEnter (event (panel.region.audio));
    EXPECT_TRUE (panel.audioLevel.isVisible());
    EXPECT_FALSE (panel.midiLevel.isVisible());
    panel.mouseEnter (event (panel.region.pianoRoll));
    EXPECT_TRUE (panel.midiLevel.isVisible());

    // The sliders drive their parameters.
    panel.midiLevel.setValue (-12.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor().parameters.getRawParameterValue ("MIDI_LEVEL_DB")->load(), -12.0f, 1e-3f);
}

TEST_F (EditorTest, AllFourStatesArePictured)
{
    savePicture (snapshot(), "state-empty");
    // The transport is set before recording starts, so the host's tempo and metre are there from
    // the first processed block.
    harness->playHead.transport = fullTransport (120.0, 4, 4, 0.0, 0.0, true);
    click (view().getRecordButton());
    harness->process (exampleAudio());
    visualization().region.thumbnailChanged();
    savePicture (snapshot(), "state-recording");
    click (view().getRecordButton());
    // The job may already have finished here, so this picture is taken only if the state is still
    // Transcribing; the test does not fail without it.
    if (processor().getState() == ProcessorState::Transcribing)
        savePicture (snapshot(), "state-transcribing");
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    savePicture (snapshot(), "state-transcribed");
}

TEST_F (EditorTest, APressOnTheStripWritesTheFileAndShowsTheDraggingHand)
{
    dropExampleAndWait();
    auto& strip = visualization().midiFileDrag;
    const auto target = strip.getTargetFile();
    // Removes any file left at this path, so that its existence after the press proves that the
    // press wrote it.
    target.deleteFile();
    const auto event =
        juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &strip, &strip, juce::Time::getCurrentTime(), { 5.0f, 5.0f }, juce::Time::getCurrentTime(), 1, false);
    strip.mouseEnter (event);
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    // The file has to be there after the press alone, before any drag movement.
    strip.mouseDown (event);
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getFileName(), "example_TSTranscription.mid");
    strip.mouseExit (event);
    // On leaving, the strip must show the panel's cursor again.
    EXPECT_EQ (strip.getMouseCursor(), visualization().getMouseCursor());
    target.deleteFile();
}

TEST_F (EditorTest, CentredPlaybackKeepsThePlayheadInTheMiddle)
{
    const auto song = writeTone ("long.wav", 30.0);
    visualization().region.filesDropped (juce::StringArray (song.getFullPathName()), 1, 1);
    ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
    auto& region = visualization().region;
    auto& viewport = visualization().viewport;
    // Following is on from the start, and the centre button shows it.
    EXPECT_TRUE (region.isKeepingPlayheadCentred());
    EXPECT_TRUE (view().getCentreButton().getToggleState());
    click (view().getPlayPauseButton());

    // Before half the view's width the view stays at the start.
    harness->process (juce::AudioBuffer<float> (2, 44100));
    region.followPlayhead();
    EXPECT_EQ (viewport.getViewPositionX(), 0);

    harness->process (juce::AudioBuffer<float> (2, 44100 * 9));
    region.followPlayhead();
    // The position is taken from the player rather than from the amount of audio pushed in, and
    // turned into pixels at 100 per second. The next line allows 2 pixels for whole-pixel
    // scrolling and the halved width.
    const auto playheadX = 100.0 * processor().getPlayer().getPositionSeconds();
    EXPECT_NEAR (viewport.getViewPositionX() + viewport.getViewWidth() / 2, playheadX, 2.0);

    // Off again, the view no longer moves.
    click (view().getCentreButton());
    // Playback moves on by about 200 pixels first; with an unmoved playhead the view would stay
    // put even if following were still on.
    harness->process (juce::AudioBuffer<float> (2, 44100 * 2));
    const auto stayed = viewport.getViewPositionX();
    region.followPlayhead();
    EXPECT_EQ (viewport.getViewPositionX(), stayed);
}
