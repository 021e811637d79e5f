#pragma once

#include "notes/HostPosition.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tonescribe
{
/** The parts of the host's position record that the rhythm and export steps read. */
HostPosition hostPositionFrom (const juce::AudioPlayHead::PositionInfo& position);

/** The host position record that reports what `position` holds (absent values stay absent). */
juce::AudioPlayHead::PositionInfo positionInfoFrom (const HostPosition& position);

/** As above, keeping "no position" as none. */
std::optional<HostPosition> hostPositionFrom (const std::optional<juce::AudioPlayHead::PositionInfo>& position);
} // namespace tonescribe
