// Any bytes, under one file extension (TONESCRIBE_FUZZ_EXTENSION), through the loader and the
// steps that follow it when a file is loaded: the downmix and the resampling to 22050 Hz, and the
// same done as the file decodes.
#include "plugin/AudioFileIO.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace
{
const juce::File& scratchFile()
{
    // One file per process: libFuzzer's workers are processes of their own.
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("tonescribe-fuzz-" + juce::String (static_cast<int> (::getpid())))
                                       .getChildFile (juce::String ("input") + TONESCRIBE_FUZZ_EXTENSION);
    return file;
}

/** The rules the loader promises, checked on every input. */
void checkResult (const tonescribe::AudioReadResult& result, const juce::AudioBuffer<float>& buffer, double rate)
{
    if (! result.usable())
    {
        if (buffer.getNumChannels() != 0 || buffer.getNumSamples() != 0)
            std::abort();
        return;
    }
    if (buffer.getNumChannels() < 1 || buffer.getNumChannels() > tonescribe::kMaxFileChannels)
        std::abort();
    if (! (rate >= tonescribe::kMinFileSampleRate && rate <= tonescribe::kMaxFileSampleRate) || buffer.getNumSamples() < 1)
        std::abort();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! (std::abs (buffer.getSample (channel, i)) <= tonescribe::kMaxSampleMagnitude))
                std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto& file = scratchFile();
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data, size))
        return 0;

    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    // A few hundred bytes of FLAC can decode to gigabytes: keep each input to 64 MB of samples.
    const auto result = tonescribe::readAudioFileChecked (file.getFullPathName(), buffer, rate, std::int64_t { 1 } << 24);
    checkResult (result, buffer, rate);

    // Resampling is bounded by the input's length: keep the work per input small.
    if (result.usable() && buffer.getNumSamples() <= 200000 && rate > 0.0)
    {
        juce::AudioBuffer<float> model, played;
        tonescribe::resampleBuffer (tonescribe::mixToMono (buffer), model, rate, 22050.0);
        tonescribe::resampleBuffer (buffer, played, rate, 48000.0);
        for (int i = 0; i < model.getNumSamples(); ++i)
            if (! std::isfinite (model.getSample (0, i)))
                std::abort();

        // Resampled as it decodes: the same status and the same samples, bit for bit.
        juce::AudioBuffer<float> streamedModel, streamedPlayed;
        double streamedRate = 0.0;
        const auto streamed = tonescribe::readAudioFileAtTwoRates (file.getFullPathName(), 22050.0, streamedModel, 48000.0,
                                                                   &streamedPlayed, streamedRate, std::int64_t { 1 } << 24);
        if (streamed.status != result.status || streamed.framesRead != result.framesRead || streamedRate != rate)
            std::abort();
        // Where a damaged stream breaks off, the resampler that ran block by block may end up to
        // one input sample's worth of output before the one that saw the whole input at once: the
        // lengths may differ by that much, the samples both hold may not differ at all.
        const auto same = [rate] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, double toRate)
        {
            const int slack = static_cast<int> (std::ceil (toRate / rate)) + 1;
            if (a.getNumChannels() != b.getNumChannels() || std::abs (a.getNumSamples() - b.getNumSamples()) > slack)
                return false;
            const int common = std::min (a.getNumSamples(), b.getNumSamples());
            for (int channel = 0; channel < a.getNumChannels(); ++channel)
                for (int i = 0; i < common; ++i)
                    if (std::memcmp (a.getReadPointer (channel) + i, b.getReadPointer (channel) + i, sizeof (float)) != 0)
                        return false;
            return true;
        };
        if (! same (streamedModel, model, 22050.0) || ! same (streamedPlayed, played, 48000.0))
            std::abort();
    }
    return 0;
}
