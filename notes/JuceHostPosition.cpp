/*
 * Converts position records between juce and HostPosition, in both directions and field by field.
 * A value the host did not report stays absent on the other side, so callers can tell a missing
 * tempo or bar position from a real 0.
 */
#include "JuceHostPosition.h"

namespace tonescribe
{
namespace
{
template <typename T>
std::optional<T> toStd (const juce::Optional<T>& value)
{
    if (value.hasValue())
        return *value;
    return std::nullopt;
}
} // namespace

HostPosition hostPositionFrom (const juce::AudioPlayHead::PositionInfo& position)
{
    HostPosition result;
    result.bpm = toStd (position.getBpm());
    // Numerator and denominator travel as one pair, so a signature is either complete or absent.
    if (const auto signature = position.getTimeSignature())
        result.timeSignature = std::pair<std::int32_t, std::int32_t> { signature->numerator, signature->denominator };
    result.ppqPositionOfLastBarStart = toStd (position.getPpqPositionOfLastBarStart());
    result.ppqPosition = toStd (position.getPpqPosition());
    result.isPlaying = position.getIsPlaying();
    return result;
}

juce::AudioPlayHead::PositionInfo positionInfoFrom (const HostPosition& position)
{
    juce::AudioPlayHead::PositionInfo info;
    // A new PositionInfo reports none of the optional values, so skipping a setter is what keeps a
    // field absent.
    if (position.bpm)
        info.setBpm (*position.bpm);
    if (position.timeSignature)
        info.setTimeSignature (
            juce::AudioPlayHead::TimeSignature { position.timeSignature->first, position.timeSignature->second });
    if (position.ppqPositionOfLastBarStart)
        info.setPpqPositionOfLastBarStart (*position.ppqPositionOfLastBarStart);
    if (position.ppqPosition)
        info.setPpqPosition (*position.ppqPosition);
    // The playing state is a plain flag without an absent state, so it is set unconditionally.
    info.setIsPlaying (position.isPlaying);
    return info;
}

std::optional<HostPosition> hostPositionFrom (const std::optional<juce::AudioPlayHead::PositionInfo>& position)
{
    if (! position.has_value())
        return std::nullopt;
    return hostPositionFrom (*position);
}
} // namespace tonescribe
