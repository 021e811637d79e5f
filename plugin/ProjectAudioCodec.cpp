/*
 * Stores audio as 16-bit FLAC in memory and restores it as floats. Encoding works chunk by chunk,
 * so it can be stopped in between; decoding accepts only a stream that matches the expected format
 * and length. Both clear the destination first, and its content counts only if the result is true.
 */
#include "ProjectAudioCodec.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace tonescribe
{
namespace
{
constexpr int kChunkFrames = 65536;
// Fast settings of the encoder: the size is within a few percent of its default, at a third of the time.
constexpr int kFlacQuality = 1;
// JUCE's readers turn a 16-bit sample i into i * 65536 / 0x7fffffff: this turns it back.
constexpr double kFloatTo16 = 2147483647.0 / 65536.0;
} // namespace

bool encodeSavedAudio (const juce::AudioBuffer<float>& audio, double rate, juce::MemoryBlock& destination,
                       const EncodeStopCheck& shouldStop, const std::function<void (int, int)>& chunkRead)
{
    destination.reset();
    const int channels = juce::jmin (2, audio.getNumChannels());
    if (channels < 1 || audio.getNumSamples() < 1)
        return false;

    // The writer takes over the stream once it has been created; if creation fails, the stream is
    // still ours to delete.
    auto* stream = new juce::MemoryOutputStream (destination, false);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream, rate, static_cast<unsigned int> (channels), 16, {}, kFlacQuality));
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }

    juce::HeapBlock<int> samples (static_cast<size_t> (channels) * kChunkFrames);
    // JUCE expects a list of channel pointers that ends with null, so mono needs its null in
    // second place.
    const int* pointers[3] = { samples.get(), samples.get() + kChunkFrames, nullptr };
    if (channels == 1)
        pointers[1] = nullptr;
    bool ok = true;
    for (int start = 0; ok && start < audio.getNumSamples(); start += kChunkFrames)
    {
        if (shouldStop && shouldStop())
            return false;
        const int count = juce::jmin (kChunkFrames, audio.getNumSamples() - start);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = audio.getReadPointer (c, start);
            int* out = samples.get() + c * kChunkFrames;
            for (int i = 0; i < count; ++i)
            {
                // A sample read as 16384 * 65536 / 0x7fffffff, about 0.5, rounds back to exactly
                // 16384. Full scale 1.0 rounds to 32768 and is limited to 32767, without which the
                // multiplication by 65536 would overflow. NaN and infinity become silence.
                const double scaled = std::isfinite (in[i]) ? std::round (in[i] * kFloatTo16) : 0.0;
                // The writer takes 32-bit samples and keeps their top 16 bits.
                out[i] = static_cast<int> (juce::jlimit (-32768.0, 32767.0, scaled)) * 65536;
            }
        }
        if (chunkRead != nullptr)
            chunkRead (start, count);
        ok = writer->write (pointers, count);
    }
    // Has to come before the size is read: the last data reaches the block only when the writer
    // and its stream are destroyed.
    writer.reset(); // finishes the stream
    return ok && destination.getSize() > 0;
}

bool decodeSavedAudio (const void* data, std::size_t size, double rate, int numChannels, std::int64_t numFrames,
                       juce::AudioBuffer<float>& destination)
{
    destination.setSize (0, 0);
    if (data == nullptr || size == 0 || numChannels < 1 || numChannels > 2 || numFrames < 1 ||
        numFrames > std::numeric_limits<int>::max())
        return false;

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (
        flac.createReaderFor (new juce::MemoryInputStream (data, size, false), true));
    // Checked before the buffer is allocated.
    if (reader == nullptr || reader->sampleRate != rate || static_cast<int> (reader->numChannels) != numChannels ||
        reader->lengthInSamples != numFrames || reader->bitsPerSample != 16)
        return false;

    try
    {
        destination.setSize (numChannels, static_cast<int> (numFrames));
    }
    catch (const std::bad_alloc&)
    {
        // A take too long for memory is reported as false, not thrown.
        destination.setSize (0, 0);
        return false;
    }
    if (! reader->read (&destination, 0, static_cast<int> (numFrames), 0, true, numChannels > 1))
    {
        destination.setSize (0, 0);
        return false;
    }
    return true;
}
} // namespace tonescribe
