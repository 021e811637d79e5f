#include "MidiFileExporter.h"

#include "notes/FrameTime.h"
#include "notes/NoteVelocity.h"
#include "plugin/SafeFileWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tonescribe
{
namespace
{
constexpr int kChannel = 1;
constexpr int kWheelCentre = 8192;
constexpr int kWheelMax = 16383;
constexpr int kOutputBufferBytes = 16384;

/** Seconds from the bar line before the recording to its start, or 0 when that bar line is unknown. */
double barOffsetSeconds (const std::optional<HostPosition>& start, double tempoBpm)
{
    if (! start.has_value() || ! start->isPlaying || ! start->ppqPositionOfLastBarStart.has_value() ||
        ! start->ppqPosition.has_value() || ! start->bpm.has_value())
        return 0.0;

    // Another tempo means the user or the host changed it since: the captured bar position no
    // longer lines up with the file's tick grid.
    if (! juce::approximatelyEqual (*start->bpm, tempoBpm))
        return 0.0;

    return (*start->ppqPosition - *start->ppqPositionOfLastBarStart) * 60.0 / *start->bpm;
}

juce::MidiMessageSequence buildTrack (const std::vector<NoteEvent>& notes, double offset, double tempoBpm, int ticksPerQuarter,
                                      std::pair<int, int> timeSignature, bool writeBends)
{
    // Left to right, as (offset + t) x bpm / 60 x ticks: the writer rounds the result per event.
    // Nothing may come before tick 0: the writer would clamp the first delta and move every
    // later event, the meta events included.
    const auto tickOf = [&] (double seconds) { return std::max (0.0, (offset + seconds) * tempoBpm / 60.0 * ticksPerQuarter); };

    juce::MidiMessageSequence track;
    const auto microsPerQuarter = static_cast<int> (std::round (1.0 / (tempoBpm / 60.0) * 1000000.0));
    track.addEvent (juce::MidiMessage::tempoMetaEvent (microsPerQuarter));
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (timeSignature.first, timeSignature.second));

    // The wheel keeps its last position from one note to the next, so a bent note followed by
    // an unbent one needs the wheel brought back to the centre.
    float lastBend = 0.0f;

    for (const auto& note : notes)
    {
        const int noteNumber = note.midiNote & 127;
        const double onTick = tickOf (note.timeBegin);
        track.addEvent (juce::MidiMessage::noteOn (kChannel, noteNumber, noteVelocity (note.amplitude)), onTick);

        if (writeBends)
        {
            for (std::size_t k = 0; k < note.bendBins.size(); ++k)
            {
                const float semitones = static_cast<float> (note.bendBins[k]) / 3.0f;
                const double tick = std::max (0.0, (frameToSeconds (static_cast<std::int64_t> (k)) + (offset + note.timeBegin)) *
                                                       tempoBpm / 60.0 * ticksPerQuarter);
                track.addEvent (juce::MidiMessage::pitchWheel (kChannel, pitchWheelPosition (semitones)), tick);
                lastBend = semitones;
            }

            if (note.bendBins.empty() && lastBend != 0.0f)
            {
                track.addEvent (juce::MidiMessage::pitchWheel (kChannel, kWheelCentre), onTick);
                lastBend = 0.0f;
            }
        }

        track.addEvent (juce::MidiMessage::noteOff (kChannel, noteNumber), tickOf (note.timeEnd));
    }

    // Once, over the whole track: pairing after every note cost a pass over the track per note.
    track.sort();
    track.updateMatchedPairs();
    return track;
}
} // namespace

int pitchWheelPosition (float semitones) noexcept
{
    const float position = semitones > 0.0f ? semitones * 8191.0f * 0.25f + 8192.0f : (semitones + 4.0f) * 8192.0f * 0.25f;
    return static_cast<int> (std::clamp (position, 0.0f, static_cast<float> (kWheelMax)));
}

juce::MemoryBlock MidiFileExporter::midiFileData (const std::vector<NoteEvent>& notes,
                                                  const std::optional<HostPosition>& recordingStart, double transcriptionTempoBpm,
                                                  int pitchBendMode) const
{
    std::pair<int, int> timeSignature { 4, 4 };
    if (recordingStart.has_value() && recordingStart->timeSignature.has_value())
        timeSignature = *recordingStart->timeSignature;

    const double offset = barOffsetSeconds (recordingStart, transcriptionTempoBpm);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (buildTrack (notes, offset, transcriptionTempoBpm, ticksPerQuarter, timeSignature, pitchBendMode == 1));

    juce::MemoryOutputStream stream (kOutputBufferBytes);
    file.writeTo (stream, 1);
    return stream.getMemoryBlock();
}

bool MidiFileExporter::writeMidiFile (const std::vector<NoteEvent>& notes, const juce::File& target,
                                      const std::optional<HostPosition>& recordingStart, double transcriptionTempoBpm,
                                      int pitchBendMode, juce::String* failure) const
{
    // Into a new file first, renamed over the old one once every byte is written: a full disk
    // leaves the old file as it was, never a file cut short.
    const auto data = midiFileData (notes, recordingStart, transcriptionTempoBpm, pitchBendMode);
    const auto written = replaceFileSafely (target, data.getData(), data.getSize());
    if (failure != nullptr)
        *failure = written.getErrorMessage();
    return written.wasOk();
}
} // namespace tonescribe
