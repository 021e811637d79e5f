/*
 * Checks how notes become MIDI messages and how a host's position report becomes the program's own
 * type. Amplitudes turn into velocities, notes into a time-sorted run of note-ons and note-offs,
 * and JUCE's position fields into optionals that stay empty when the host gave no value. The tests
 * share no state.
 */
#include "notes/PlaybackMessages.h"
#include "notes/JuceHostPosition.h"
#include "notes/NoteVelocity.h"

#include <gtest/gtest.h>

namespace tonescribe
{
TEST (NoteVelocity, RoundsHalvesToEvenWithinTheMidiRange)
{
    // Amplitude times 127, rounded and held to 0..127: 0.3 gives 38.1 and so 38, while 1.5 and
    // -0.2 end at the limits.
    const std::vector<std::pair<double, int>> cases {
        { 0.5, 64 }, { 0.3, 38 }, { 1.0, 127 }, { 0.0, 0 }, { 1.5, 127 }, { -0.2, 0 },
    };
    for (const auto& [amplitude, velocity] : cases)
        EXPECT_EQ (noteVelocity (amplitude), velocity) << amplitude;
}

TEST (NoteVelocity, SameAsJuceFloatVelocity)
{
    // 2540 is 20 times 127, so the steps are a twentieth of a velocity apart and i = 10, 30, 50
    // and so on fall at the halves, where rounding rules differ.
    for (int i = 0; i <= 2540; ++i)
    {
        const double amplitude = i / 2540.0;
        const auto expected = juce::MidiMessage::noteOn (1, 60, static_cast<float> (amplitude)).getVelocity();
        ASSERT_EQ (noteVelocity (amplitude), expected) << amplitude;
    }
}

TEST (PlaybackMessages, NoteOnAndOffPerNoteSortedBySeconds)
{
    NoteEvent bent;
    bent.timeBegin = 1.0;
    bent.timeEnd = 2.0;
    bent.midiNote = 60;
    bent.amplitude = 0.5;
    bent.bendBins = { 3, 6 };
    NoteEvent earlier;
    earlier.timeBegin = 0.5;
    earlier.timeEnd = 1.5;
    earlier.midiNote = 64;
    earlier.amplitude = 0.3;

    // The later note goes in first, so the order must come from sorting. Bends add no messages:
    // two notes give four.
    const auto messages = buildPlaybackMessages ({ bent, earlier });

    struct Expected
    {
        double seconds;
        bool noteOn;
        int note;
        int velocity;
    };
    const std::vector<Expected> expected {
        { 0.5, true, 64, 38 },
        { 1.0, true, 60, 64 },
        { 1.5, false, 64, 0 },
        { 2.0, false, 60, 0 },
    };
    ASSERT_EQ (messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto& m = messages[i];
        EXPECT_EQ (m.getTimeStamp(), expected[i].seconds) << i;
        EXPECT_EQ (m.getChannel(), 1) << i;
        EXPECT_EQ (m.getNoteNumber(), expected[i].note) << i;
        EXPECT_EQ (m.getVelocity(), expected[i].velocity) << i;
        // MIDI also reads a note-on with velocity 0 as a note-off, so the status byte is what
        // tells them apart.
        EXPECT_EQ (m.getRawData()[0], expected[i].noteOn ? 0x90 : 0x80) << i;
    }
    EXPECT_TRUE (buildPlaybackMessages ({}).empty());
}

TEST (JuceHostPosition, CarriesWhatTheHostReported)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (133.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 8 });
    info.setPpqPositionOfLastBarStart (12.0);
    info.setPpqPosition (13.25);
    info.setIsPlaying (true);

    const auto position = hostPositionFrom (info);
    EXPECT_EQ (position.bpm, 133.0);
    EXPECT_EQ (position.timeSignature, (std::pair<std::int32_t, std::int32_t> { 3, 8 }));
    EXPECT_EQ (position.ppqPositionOfLastBarStart, 12.0);
    EXPECT_EQ (position.ppqPosition, 13.25);
    EXPECT_TRUE (position.isPlaying);

    const auto empty = hostPositionFrom (juce::AudioPlayHead::PositionInfo {});
    EXPECT_FALSE (empty.bpm || empty.timeSignature || empty.ppqPositionOfLastBarStart || empty.ppqPosition);
    EXPECT_FALSE (empty.isPlaying);
    // No report at all stays distinct from a report with empty fields.
    EXPECT_FALSE (hostPositionFrom (std::optional<juce::AudioPlayHead::PositionInfo> {}).has_value());
}
} // namespace tonescribe
