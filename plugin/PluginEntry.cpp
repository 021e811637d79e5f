#include "TonescribeAudioProcessor.h"

// The framework's wrappers create the processor through this factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tonescribe::TonescribeAudioProcessor();
}
