/*
 * Plays a sorted list of note events against a running position in seconds. For each block,
 * nextBlock() collects the events due and moves the position on, the synthesiser renders them, and
 * finishBlock() then deals with the end of the time line. After a jump, seekToPosition() must come
 * before stopStrandedVoices(), which looks at the events from the next one onwards.
 */
#include "PlaybackSequencer.h"

#include "SourceAudioStore.h"
#include "SynthVoice.h"

#include <algorithm>
#include <cmath>

namespace tonescribe
{
namespace
{
constexpr int kReservedMidiBytes = 904;
} // namespace

PlaybackSequencer::PlaybackSequencer (const SourceAudioStore& source, juce::MPESynthesiser& synthesiser,
                                      std::atomic<bool>& transportFlag)
    : store (source), synth (synthesiser), playing (transportFlag)
{
    // Reserved here so that adding events on the audio thread needs no allocation while they fit.
    blockMidi.ensureSize (kReservedMidiBytes);
}

const juce::MidiBuffer& PlaybackSequencer::nextBlock (int numSamples)
{
    blockMidi.clear();
    const double start = positionSeconds.load();
    const double end = start + numSamples / sampleRate;
    const double duration = store.getDurationSeconds();

    while (nextEventIndex < events.size() && events[nextEventIndex].getTimeStamp() < end)
    {
        const auto& event = events[nextEventIndex];
        ++nextEventIndex;
        // Past the end of the time line no note may begin.
        if (event.isNoteOn() && event.getTimeStamp() >= duration)
            continue;
        // An event 0.01 s into the block at 44100 Hz lands on sample 441. Rounding can give
        // numSamples itself for an event just before the end, and an overdue event gives a
        // negative offset; the clamp keeps both inside the block.
        const auto offset = static_cast<int> (std::round ((event.getTimeStamp() - start) * sampleRate));
        blockMidi.addEvent (event, juce::jlimit (0, numSamples - 1, offset));
    }

    positionSeconds.store (end);
    reachedEnd = end >= duration;
    return blockMidi;
}

void PlaybackSequencer::finishBlock()
{
    if (! reachedEnd)
        return;
    reachedEnd = false;

    // After the synthesiser has played this block's events, so that a note begun in it is
    // released as well: nothing sounds on past the end but the release tails.
    playing.store (false);
    synth.turnOffAllVoices (true);
    positionSeconds.store (0.0);
    seekToPosition();
    stopStrandedVoices();
}

void PlaybackSequencer::seekToPosition()
{
    const double position = positionSeconds.load();
    const auto first =
        std::lower_bound (events.begin(), events.end(), position,
                          [] (const juce::MidiMessage& event, double time) { return event.getTimeStamp() < time; });
    // An event exactly at the position is still to be played. The binary search needs the list
    // sorted by time stamp.
    nextEventIndex = static_cast<std::size_t> (std::distance (events.begin(), first));
}

void PlaybackSequencer::stopStrandedVoices()
{
    for (int v = 0; v < synth.getNumVoices(); ++v)
    {
        auto* voice = dynamic_cast<SynthVoice*> (synth.getVoice (v));
        if (voice == nullptr || ! voice->isActive())
            continue;

        // The next event with the voice's note number decides: a note-off will end the voice, so
        // it is left alone, while a note-on, or no event at all, means that nothing would release
        // it. Pitch-wheel events carry no note number and are skipped. A note-on with velocity 0
        // counts as a note-off.
        bool endsByNoteOff = false;
        for (std::size_t i = nextEventIndex; i < events.size(); ++i)
        {
            const auto& event = events[i];
            if (event.isPitchWheel() || event.getNoteNumber() != voice->getNoteNumber())
                continue;
            endsByNoteOff = event.isNoteOff (true);
            break;
        }
        if (! endsByNoteOff)
            voice->noteStopped (true);
    }
}

// Moves only the time line; voices that are sounding are not released here.
void PlaybackSequencer::rewind()
{
    reachedEnd = false;
    nextEventIndex = 0;
    positionSeconds.store (0.0);
    blockMidi.clear();
}
} // namespace tonescribe
