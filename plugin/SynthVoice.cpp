/*
 * Sounds one MPE note by adding an enveloped oscillator to the buffer. Starting a note sets its
 * pitch and velocity, and stopping it only begins the release; rendering ends the note once the
 * envelope has run out.
 */
#include "SynthVoice.h"

#include "PreviewLevels.h"

#include <cmath>

namespace tonescribe
{
namespace
{
constexpr double kGlideSeconds = 0.05;
constexpr auto kVoiceGain = static_cast<float> (preview::kVoiceGain);
} // namespace

SynthVoice::SynthVoice()
{
    oscillator.setFrequency (440.0f, true);
}

SynthVoice::~SynthVoice() = default;

float SynthVoice::waveform (float x) noexcept
{
    return std::sin (x) + 0.6f * std::sin (2.0f * x) - 0.4f * std::sin (3.0f * x);
}

float SynthVoice::currentFrequency() const noexcept
{
    const auto& note = getCurrentlyPlayingNote();
    // Note 69 bent up 12 semitones gives 440 * 2^(12/12) = 880 Hz.
    return static_cast<float> (440.0 * std::pow (2.0, (noteNumber + note.totalPitchbendInSemitones - 69.0) / 12.0));
}

void SynthVoice::noteStarted()
{
    envelope.reset();
    envelope.noteOn();

    // Phase back to 0; the frequency ramp starts again.
    oscillator.reset();

    const auto& note = getCurrentlyPlayingNote();
    noteNumber = note.initialNote;
    velocity = note.noteOnVelocity.asUnsignedFloat();
    // Reads the noteNumber set above; true jumps to the pitch, so nothing glides over from the
    // previous note.
    oscillator.setFrequency (currentFrequency(), true);
}

void SynthVoice::noteStopped (bool)
{
    envelope.noteOff();
}

void SynthVoice::notePitchbendChanged()
{
    // With false the oscillator ramps to the bent pitch instead of stepping.
    oscillator.setFrequency (currentFrequency(), false);
}

void SynthVoice::setCurrentSampleRate (double newRate)
{
    juce::MPESynthesiserVoice::setCurrentSampleRate (newRate);
    envelope.setSampleRate (newRate);
    // Follows the rate, from which the ADSR works out its per-sample steps here.
    envelope.setParameters (envelopeParameters);
    voiceSampleRate = newRate;
    oscillator.prepare ({ newRate, 1, 1 });
    envelope.reset();
    oscillator.reset();
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! envelope.isActive())
        return;

    float* out = buffer.getWritePointer (0);
    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        const float value = oscillator.processSample (0.0f);
        const float level = envelope.getNextSample();
        out[i] += velocity * kVoiceGain * level * value;
        if (! envelope.isActive())
        {
            // Gives the voice up at the sample where the release ends; the rest of the block stays
            // as it was.
            clearCurrentNote();
            break;
        }
    }
}
} // namespace tonescribe
