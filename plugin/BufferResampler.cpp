/*
 * Converts a whole buffer through one Downsampler sized for the full length as a single block;
 * equal rates give a plain copy.
 */
#include "BufferResampler.h"

#include "Downsampler.h"

namespace tonescribe
{
void resampleBuffer (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, double sourceRate,
                     double destinationRate)
{
    if (sourceRate == destinationRate)
    {
        destination.makeCopyOf (source);
        return;
    }

    const int length = source.getNumSamples();
    Downsampler converter;
    converter.prepare (sourceRate, length, destinationRate);
    destination.setSize (source.getNumChannels(), converter.outputSamplesAfterReset (length));

    for (int channel = 0; channel < source.getNumChannels(); ++channel)
    {
        // Each channel is a stream of its own: without this, the previous channel's filter state
        // and unread samples would leak in.
        converter.reset();
        converter.process (source.getReadPointer (channel), destination.getWritePointer (channel), length);
    }
}
} // namespace tonescribe
