#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tonescribe
{
/** Index of the last path separator in `path`, or -1: '\' and '/' on Windows, '/' elsewhere. */
int lastPathSeparator (const juce::String& path);

/** File name without folder and extension, as the loaded file's name is shown and exported. */
juce::String baseNameOfPath (const juce::String& path);

/**
    Reads a whole audio file into `destination`, all channels, and reports its rate.
    ".mp3" (case-sensitive) is decoded with minimp3; WAV, AIFF, FLAC and Ogg Vorbis
    go through JUCE's readers. Returns false, leaving `destination` empty, when the
    file cannot be read.
*/
bool readAudioFile (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate);

/** Fills `destination` with every channel of `source` converted from sourceRate to destinationRate. */
void resampleBuffer (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                     double sourceRate, double destinationRate);
} // namespace tonescribe
