#pragma once

#include "notes/NoteEvent.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace tonescribe
{
/**
    The messages the built-in player plays for the final note list: per note a note-on on
    channel 1 at timeBegin and a note-off (velocity 0) at timeEnd, time stamps in seconds,
    sorted by time stamp. No bends, no meta events. Allocates; runs wherever the pipeline runs.
*/
std::vector<juce::MidiMessage> buildPlaybackMessages (const std::vector<NoteEvent>& notes);
} // namespace tonescribe
