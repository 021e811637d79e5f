// Random posteriorgrams of random sizes through note creation, both quantizers, the final list
// steps, the playback messages and the MIDI file writer. The bytes give the sizes, the
// settings and the posterior values.
#include "notes/HostPosition.h"
#include "notes/MidiFileExporter.h"
#include "notes/NoteEventBuilder.h"
#include "notes/NotePipeline.h"
#include "notes/PlaybackMessages.h"
#include "notes/ScaleQuantizer.h"
#include "notes/TimeQuantizer.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace
{
/** Reads the fuzzer's bytes in order; zeros once they run out. */
struct ByteSource
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;

    // Running out of input is not an error: a short input still fills in each setting and
    // posterior value, the rest as zero.
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    float unit() { return static_cast<float> (byte()) / 255.0f; }
    // Uses up two bytes however small the limit, but none when the limit is zero or less. The
    // result is 0 to limit - 1.
    int below (int limit) { return limit <= 0 ? 0 : (byte() | (byte() << 8)) % limit; }
};

// Takes numFrames * width bytes, frame by frame. With no frames the result is empty and no byte is
// used.
tonescribe::Posteriorgram rows (ByteSource& bytes, int numFrames, int width)
{
    tonescribe::Posteriorgram result (static_cast<std::size_t> (numFrames),
                                      std::vector<float> (static_cast<std::size_t> (width)));
    for (auto& row : result)
        for (auto& value : row)
            value = bytes.unit();
    return result;
}

const juce::File& midiFile()
{
    // The process number in the name keeps fuzzers running side by side from writing over each
    // other's file.
    static const juce::File file =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("tonescribe-fuzz-notes-" + juce::String (static_cast<int> (::getpid())) + ".mid");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The order of the reads below is the input format: adding, removing or moving one changes
    // what the bytes after it mean, for saved inputs and seeds alike.
    ByteSource bytes { data, size };
    // 0 to 399 frames. Each frame later takes 88 + 88 + 264 = 440 bytes, so 20 frames need 8800
    // bytes after the settings.
    const int numFrames = bytes.below (400);

    tonescribe::NoteBuilderParams params;
    params.onsetThreshold = bytes.unit();
    params.frameThreshold = bytes.unit();
    params.minNoteFrames = bytes.below (60);
    params.deriveOnsets = (bytes.byte() & 1) != 0;
    params.secondPass = (bytes.byte() & 1) != 0;
    params.bendMode = bytes.below (3);
    params.gapToleranceFrames = bytes.below (20);
    if ((bytes.byte() & 1) != 0)
    {
        // The upper limit is built on the lower one, so the range is never reversed, though it may
        // be empty in width.
        params.minFrequencyHz = 20.0f + 4000.0f * bytes.unit();
        params.maxFrequencyHz = params.minFrequencyHz + 4000.0f * bytes.unit();
    }

    tonescribe::NoteOptions noteOptions;
    // The two ends are drawn independently from 21 to 108 and may be crossed. With lowest 90 and
    // highest 40 no note can pass the last check below, so the final list has to be empty.
    noteOptions.lowestNote = 21 + bytes.below (88);
    noteOptions.highestNote = 21 + bytes.below (88);
    noteOptions.keyRoot = bytes.below (12);
    noteOptions.scaleKind = bytes.below (static_cast<int> (tonescribe::SCALE_NAMES.size()));
    noteOptions.snapMode = bytes.below (static_cast<int> (tonescribe::SNAP_MODE_NAMES.size()));
    tonescribe::RhythmOptions rhythmOptions;
    rhythmOptions.timeDivisionIndex = bytes.below (static_cast<int> (tonescribe::TIME_DIVISION_NAMES.size()));
    rhythmOptions.quantizeForce = bytes.unit();

    std::optional<tonescribe::HostPosition> start;
    if ((bytes.byte() & 1) != 0)
    {
        tonescribe::HostPosition position;
        position.bpm = 5.0 + 400.0 * bytes.unit();
        // The numerator is 1 to 16 and the denominator a power of two from 1 to 16.
        position.timeSignature = { 1 + bytes.below (16), 1 << bytes.below (5) };
        const double barStart = 8.0 * bytes.unit();
        position.ppqPositionOfLastBarStart = barStart;
        // Never before the bar start, but up to four quarter notes after it, which is past the end
        // of a short bar such as 1/16.
        position.ppqPosition = barStart + 4.0 * bytes.unit();
        position.isPlaying = (bytes.byte() & 1) != 0;
        start = position;
    }

    const auto notes = rows (bytes, numFrames, 88);
    const auto onsets = rows (bytes, numFrames, 88);
    const auto contour = rows (bytes, numFrames, 264);

    auto events = tonescribe::buildNoteEvents (notes, onsets, contour, params);
    for (const auto& event : events)
        if (event.midiNote < 21 || event.midiNote > 108 || event.frameEnd < event.frameBegin || ! std::isfinite (event.amplitude))
            std::abort();

    tonescribe::ScaleQuantizer scale;
    scale.setOptions (noteOptions);
    tonescribe::TimeQuantizer time;
    time.captureHostRhythm (start);
    time.setOptions (rhythmOptions);
    const auto final = tonescribe::postProcessNotes (events, scale, time);
    // The finite tests are needed beside the order test: a comparison with NaN is false, so a NaN
    // time would slip through it.
    for (const auto& event : final)
        if (! std::isfinite (event.timeBegin) || ! std::isfinite (event.timeEnd) || event.timeEnd < event.timeBegin ||
            event.midiNote < noteOptions.lowestNote.load() || event.midiNote > noteOptions.highestNote.load())
            std::abort();

    // The result is dropped: this step can fail only by crashing or by a check inside it.
    tonescribe::buildPlaybackMessages (final);
    tonescribe::MidiFileExporter exporter;
    exporter.writeMidiFile (final, midiFile(), start, start ? start->bpm.value_or (120.0) : 120.0, bytes.below (2));
    return 0;
}
