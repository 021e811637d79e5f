#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace tonescribe
{
/**
    One voice of the playback synthesiser: a three-partial wave through an ADSR,
    written to channel 0 only. Audio thread, except construction.
*/
class SynthVoice final : public juce::MPESynthesiserVoice
{
public:
    SynthVoice();
    ~SynthVoice() override;

    bool isActive() const override { return envelope.isActive(); }

    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override {}
    void notePitchbendChanged() override;
    void noteTimbreChanged() override {}
    void noteKeyStateChanged() override {}

    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    void setCurrentSampleRate (double newRate) override;

    /** MIDI note of the sounding note. */
    int getNoteNumber() const noexcept { return noteNumber; }

    /** sin(x) + 0.6 sin(2x) - 0.4 sin(3x), for x in [-pi, pi). */
    static float waveform (float x) noexcept;

private:
    float currentFrequency() const noexcept;

    juce::ADSR envelope;
    juce::ADSR::Parameters envelopeParameters { 0.005f, 0.1f, 0.9f, 0.08f };
    juce::dsp::Oscillator<float> oscillator { waveform };
    int noteNumber = 0;
    float velocity = 1.0f;
    double voiceSampleRate = 44100.0;
};
} // namespace tonescribe
