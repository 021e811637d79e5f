#pragma once

#include <juce_core/juce_core.h>

namespace tonescribe
{
/**
    Walks the chunks of a RIFF/WAVE or FORM/AIFF file before JUCE parses it: JUCE trusts the
    sizes and counts of metadata chunks (a "cue " chunk of a few bytes may claim millions of
    cue points, a "LIST" or "APPL" chunk gigabytes), and loops or allocates by them. Every chunk
    but the audio data must lie inside the file, and counted chunks must hold their counts.
    Returns what is wrong, or nothing. Other files are left to their readers. Moves the stream.
*/
juce::String checkChunkLayout (juce::InputStream& stream);
} // namespace tonescribe
