#pragma once

#include "notes/HostPosition.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tonescribe
{
/** The parts of the host's position record that the rhythm and export steps read. */
HostPosition hostPositionFrom (const juce::AudioPlayHead::PositionInfo& position);

/** As above, keeping "no position" as none. */
std::optional<HostPosition> hostPositionFrom (const std::optional<juce::AudioPlayHead::PositionInfo>& position);
} // namespace tonescribe
