/*
 * Renders the transcribed notes through a synthesiser and adds them, with the recorded source
 * audio, to the host's buffer. A new note list first sets the gain that matches the synthesiser to
 * the source, then becomes MIDI events that are swapped into the sequencer under the processor's
 * callback lock. Each audio block applies a pending audition, renders the voices, mixes in the
 * source and limits the sum. Notes and source audio keep separate positions, which seek() and
 * reset() move together under that same lock. prepareToPlay() has to come first, because without
 * its mix buffer a block returns at once.
 */
#include "TranscriptionPlayer.h"

#include "PreviewLevels.h"
#include "SynthVoice.h"
#include "TonescribeAudioProcessor.h"

#include "notes/FrameTime.h"
#include "notes/PlaybackMessages.h"

#include <cmath>

namespace tonescribe
{
namespace
{
constexpr float kSilentLevelDb = -36.0f;
} // namespace

TranscriptionPlayer::TranscriptionPlayer (TonescribeAudioProcessor& owner) : processor (owner)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);
    // With all the voices busy, a further note gets none and stays silent, rather than cutting off
    // one that sounds.
    synth.setVoiceStealingEnabled (false);
    for (int i = 0; i < kNumVoices; ++i)
        synth.addVoice (new SynthVoice());

    // The parameters' atomics are looked up once here, so that the audio thread only loads values
    // and never searches by name.
    audioLevel = processor.parameters.getRawParameterValue ("AUDIO_LEVEL_DB");
    midiLevel = processor.parameters.getRawParameterValue ("MIDI_LEVEL_DB");
    jassert (audioLevel != nullptr && midiLevel != nullptr);

    sequencer = std::make_unique<PlaybackSequencer> (processor.getSourceAudio(), synth, playing);
}

TranscriptionPlayer::~TranscriptionPlayer() = default;

float TranscriptionPlayer::levelToGain (float decibels) noexcept
{
    // 0 dB gives 1 and -6 dB about 0.5. At -36 dB the formula would still give about 0.016, so the
    // bottom of the range is forced to true silence.
    return decibels > kSilentLevelDb ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

void TranscriptionPlayer::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    {
        // Setting the rate turns every voice off, taking the synthesiser's voice lock and then its
        // instrument lock; rendering takes them the other way round. Under the callback lock the
        // two can never overlap, whichever thread the host prepares on.
        const juce::ScopedLock lock (processor.getCallbackLock());
        synth.setCurrentPlaybackSampleRate (newSampleRate);
        sequencer->prepare (newSampleRate, maximumBlockSize);
    }
    sampleRate = newSampleRate;
    limiter.prepare (newSampleRate);
    if (mixBuffer.getNumChannels() != 2 || mixBuffer.getNumSamples() != maximumBlockSize)
        mixBuffer.setSize (2, maximumBlockSize);
}

void TranscriptionPlayer::processBlock (juce::AudioBuffer<float>& buffer)
{
    // The mix buffer is never grown on the audio thread, so its length bounds the work of a block.
    const int numSamples = juce::jmin (buffer.getNumSamples(), mixBuffer.getNumSamples());
    if (numSamples <= 0)
        return;

    // The gains that ended the last block start this one, so a moved level is ramped across the
    // block instead of jumping.
    const float audioStart = lastAudioGain;
    const float midiStart = lastMidiGain;
    // Rounded, not truncated: the position was stored as samples divided by rate, and multiplying
    // back can land just below the whole number.
    const auto start = static_cast<int> (std::round (sampleRate * audioPositionSeconds.load()));

    const float midiEnd = levelToGain (midiLevel->load()) * synthMatchGain.load();
    const float audioEnd = levelToGain (audioLevel->load());
    lastAudioGain = audioEnd;
    lastMidiGain = midiEnd;

    const bool isPlayingNow = playing.load();

    mixBuffer.clear();
    applyAudition();
    const int channels = juce::jlimit (0, juce::jmin (2, buffer.getNumChannels()), processor.getTotalNumOutputChannels());

    // The synthesiser renders while paused too, with an empty event list, so auditions and the
    // tails of released notes are still heard.
    if (isPlayingNow)
    {
        synth.renderNextBlock (mixBuffer, sequencer->nextBlock (numSamples), 0, numSamples);
        sequencer->finishBlock();
    }
    else
        synth.renderNextBlock (mixBuffer, noEvents, 0, numSamples);

    if (! mixBuffer.hasBeenCleared())
    {
        // Gain is applied to channel 0 alone, which is then copied over the other one: the notes
        // come out the same on both sides.
        if (midiStart != midiEnd)
            mixBuffer.applyGainRamp (0, 0, numSamples, midiStart, midiEnd);
        else if (midiEnd != 1.0f)
            mixBuffer.applyGain (0, 0, numSamples, midiEnd);

        for (int channel = 1; channel < channels; ++channel)
            mixBuffer.copyFrom (channel, 0, mixBuffer, 0, 0, numSamples);
    }

    if (isPlayingNow && processor.getState() == ProcessorState::Transcribed)
    {
        const auto& store = processor.getSourceAudio();
        const auto& source = store.getSourceBuffer();
        const int length = source.getNumSamples();
        // Near the end only the rest is read: with length 100000, start 99900 and a block of 512,
        // count is 100. It is negative when the start lies past the end.
        const int count = juce::jmin (length - start, numSamples);
        // A copy at another rate (its copy at this one still being made) would play off pitch: it stays silent.
        if (count > 0 && source.getNumChannels() > 0 && store.getSourceSampleRate() == sampleRate)
        {
            for (int channel = 0; channel < channels; ++channel)
            {
                // A mono source feeds both outputs, since the channel index stops at its last
                // channel.
                const float* from = source.getReadPointer (juce::jmin (channel, source.getNumChannels() - 1), start);
                if (audioStart != audioEnd)
                    mixBuffer.addFromWithRamp (channel, 0, from, count, audioStart, audioEnd);
                else if (audioEnd != 0.0f)
                    mixBuffer.addFrom (channel, 0, from, count, audioEnd);
            }
        }
        const int next = start + juce::jmax (0, count);
        // On reaching the end, the source position returns to the start.
        audioPositionSeconds.store (next < length ? next / sampleRate : 0.0);
    }

    if (mixBuffer.hasBeenCleared())
    {
        // Nothing was written to the mix, so the input passes through without limiting.
        limiter.reset();
        return;
    }
    for (int channel = 0; channel < channels; ++channel)
        buffer.addFrom (channel, 0, mixBuffer, channel, 0, numSamples);
    // The preview adds to whatever the input left: the sum is kept inside full scale.
    limiter.process (buffer, channels, numSamples);
}

void TranscriptionPlayer::setNotes (const std::vector<NoteEvent>& notes)
{
    matchSynthToSource (notes);
    setEvents (buildPlaybackMessages (notes));
}

void TranscriptionPlayer::matchSynthToSource (const std::vector<NoteEvent>& notes)
{
    auto& store = processor.getSourceAudio();
    const auto& analysis = store.getDownsampledBuffer();
    const auto samples =
        static_cast<int> (juce::jmin (static_cast<std::uint64_t> (analysis.getNumSamples()), store.getNumDownsampledSamples()));
    // The source is measured again only when its generation changes; the notes' loudness is worked
    // out on every call, as edits change it.
    if (processor.getSourceGeneration() != measuredGeneration)
    {
        measuredGeneration = processor.getSourceGeneration();
        sourceRms = analysis.getNumChannels() > 0 ? preview::rms (analysis.getReadPointer (0), samples) : 0.0;
    }
    const auto duration = static_cast<double> (samples) / kModelSampleRate;
    synthMatchGain.store (static_cast<float> (preview::matchGain (sourceRms, preview::synthRms (notes, duration))));
}

void TranscriptionPlayer::setEvents (std::vector<juce::MidiMessage> events)
{
    // Made before the lock is taken, so the audio callback does not wait for this work.
    auto blockMidi = sequencer->makeBlockBuffer (events);
    {
        const juce::ScopedLock lock (processor.getCallbackLock());
        sequencer->exchangeEvents (events, blockMidi);
        sequencer->seekToPosition();
        sequencer->stopStrandedVoices();
    }
    // `events` and `blockMidi` now hold the old list and buffer, released here, outside the lock.
}

void TranscriptionPlayer::setPlaying (bool shouldPlay)
{
    // This also ignores a pause in other states; reset() has no such check and stops the transport
    // in any state.
    if (processor.getState() != ProcessorState::Transcribed)
        return;
    // Under the callback lock, as reset() takes it: a block that has read `playing` as true
    // finishes, note-ons and all, before the voices are turned off, so no note sounds on
    // through the pause.
    const juce::ScopedLock lock (processor.getCallbackLock());
    playing.store (shouldPlay);
    // Voices may fade out, and the paused branch of processBlock() renders that tail.
    if (! shouldPlay)
        synth.turnOffAllVoices (true);
}

void TranscriptionPlayer::reset()
{
    const juce::ScopedLock lock (processor.getCallbackLock());
    sequencer->rewind();
    playing.store (false);
    synth.turnOffAllVoices (true);
    audioPositionSeconds.store (0.0);
}

void TranscriptionPlayer::seek (double seconds)
{
    // Written as a negation so that NaN is refused as well. The end itself is outside: with a
    // source of 10 s, 9.99 is accepted and 10.0 is not.
    if (! (seconds >= 0.0 && seconds < processor.getSourceAudio().getDurationSeconds()))
        return;
    const juce::ScopedLock lock (processor.getCallbackLock());
    sequencer->setPositionSeconds (seconds);
    sequencer->seekToPosition();
    sequencer->stopStrandedVoices();
    audioPositionSeconds.store (seconds);
}

void TranscriptionPlayer::startAudition (int midiNote, int velocity) noexcept
{
    // Note and velocity share one atomic, so the audio thread can't pair a new note with an old
    // velocity. Note 60 at velocity 100 is stored as 60 + 100 * 256 = 25660. Velocity starts at 1
    // because a note-on with velocity 0 means note-off in MIDI.
    wantedAudition.store (juce::jlimit (0, 127, midiNote) | (juce::jlimit (1, 127, velocity) << 8));
}

void TranscriptionPlayer::stopAudition() noexcept
{
    wantedAudition.store (-1);
}

void TranscriptionPlayer::applyAudition() noexcept
{
    const int wanted = wantedAudition.load();
    // A request equal to the sounding one does not strike the note again. Otherwise the old note
    // is released before the new one starts.
    if (wanted == soundingAudition)
        return;
    // A MIDI message of three bytes is kept inside the message: nothing is allocated.
    if (soundingAudition >= 0)
        synth.handleMidiEvent (juce::MidiMessage::noteOff (1, soundingAudition & 127));
    if (wanted >= 0)
        synth.handleMidiEvent (juce::MidiMessage::noteOn (1, wanted & 127, static_cast<juce::uint8> ((wanted >> 8) & 127)));
    soundingAudition = wanted;
}

std::vector<juce::MidiMessage> TranscriptionPlayer::copyEvents() const
{
    const juce::ScopedLock lock (processor.getCallbackLock());
    return sequencer->copyEvents();
}

int TranscriptionPlayer::getNumActiveVoices() const
{
    int active = 0;
    // A voice still fading after its note-off counts as active.
    for (int v = 0; v < synth.getNumVoices(); ++v)
        if (auto* voice = synth.getVoice (v); voice != nullptr && voice->isActive())
            ++active;
    return active;
}
} // namespace tonescribe
