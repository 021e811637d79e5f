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
/** MidiBuffer keeps a 32-bit sample position and a 16-bit size ahead of each event's bytes. */
constexpr std::size_t kMidiEventHeaderBytes = sizeof (juce::int32) + sizeof (juce::uint16);
/** No block buffer grows beyond this; events past it wait for the next block. */
constexpr std::size_t kMaxBlockMidiBytes = 1 << 20;

std::size_t storedBytes (const juce::MidiMessage& event)
{
    return kMidiEventHeaderBytes + static_cast<std::size_t> (event.getRawDataSize());
}
} // namespace

PlaybackSequencer::PlaybackSequencer (const SourceAudioStore& source, juce::MPESynthesiser& synthesiser,
                                      std::atomic<bool>& transportFlag)
    : store (source), synth (synthesiser), playing (transportFlag)
{
    blockMidi = makeBlockBuffer ({});
}

PlaybackSequencer::BlockBuffer PlaybackSequencer::makeBlockBuffer (const std::vector<juce::MidiMessage>& list) const
{
    // The most bytes of events whose time stamps lie within one block (plus a sample, for the
    // rounding of block starts) of each other.
    const double window = (maxBlockSamples.load() + 1) / sampleRate.load();
    std::size_t densest = 0, inWindow = 0, first = 0;
    for (std::size_t last = 0; last < list.size(); ++last)
    {
        inWindow += storedBytes (list[last]);
        while (list[last].getTimeStamp() - list[first].getTimeStamp() > window)
            inWindow -= storedBytes (list[first++]);
        densest = std::max (densest, inWindow);
    }
    BlockBuffer buffer;
    buffer.capacity = std::min (std::max (densest, static_cast<std::size_t> (kReservedMidiBytes)), kMaxBlockMidiBytes);
    buffer.midi.ensureSize (buffer.capacity);
    return buffer;
}

void PlaybackSequencer::prepare (double rate, int maximumBlockSize)
{
    sampleRate = rate;
    maxBlockSamples = maximumBlockSize;
    auto sized = makeBlockBuffer (events);
    blockMidi.midi.swapWith (sized.midi);
    blockMidi.capacity = sized.capacity;
}

const juce::MidiBuffer& PlaybackSequencer::nextBlock (int numSamples)
{
    auto& midi = blockMidi.midi;
    midi.clear();
    const double rate = sampleRate.load();
    const double start = positionSeconds.load();
    const double end = start + numSamples / rate;
    const double duration = store.getDurationSeconds();

    while (nextEventIndex < events.size() && events[nextEventIndex].getTimeStamp() < end)
    {
        const auto& event = events[nextEventIndex];
        // Past the end of the time line no note may begin.
        if (event.isNoteOn() && event.getTimeStamp() >= duration)
        {
            ++nextEventIndex;
            continue;
        }
        if (static_cast<std::size_t> (midi.data.size()) + storedBytes (event) > blockMidi.capacity)
            break;
        ++nextEventIndex;
        const auto offset = static_cast<int> (std::round ((event.getTimeStamp() - start) * rate));
        midi.addEvent (event, juce::jlimit (0, numSamples - 1, offset));
    }

    positionSeconds.store (end);
    reachedEnd = end >= duration;
    return midi;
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

void PlaybackSequencer::rewind()
{
    reachedEnd = false;
    nextEventIndex = 0;
    positionSeconds.store (0.0);
    blockMidi.midi.clear();
}
} // namespace tonescribe
