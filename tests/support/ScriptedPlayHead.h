#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <utility>

namespace tonescribe::testing
{
/** What a scripted host reports; unset fields are absent from the position. */
struct HostTransport
{
    bool hasPosition = true;
    std::optional<double> bpm;
    std::optional<int> numerator, denominator;
    std::optional<double> barStartPpq;
    std::optional<double> ppq;
    bool playing = false;
};

/** A host that reports no position at all. */
inline HostTransport noPosition()
{
    HostTransport transport;
    transport.hasPosition = false;
    return transport;
}

/** A host that reports every field. */
inline HostTransport fullTransport (double bpm, int numerator, int denominator, double barStartPpq, double ppq, bool playing)
{
    HostTransport transport;
    transport.bpm = bpm;
    transport.numerator = numerator;
    transport.denominator = denominator;
    transport.barStartPpq = barStartPpq;
    transport.ppq = ppq;
    transport.playing = playing;
    return transport;
}

/**
    A play head that reports a scripted transport and moves its quarter-note
    position by the length of each processed block while playing.
    Header-only so that in-process tests and the headless host share it.
*/
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    HostTransport transport;

    /**
        Reports the position only on the first call after reportChange(), and nothing otherwise:
        JUCE 7.0.5's LV2 play head, cleared every block, with a host (Ardour) that sends a position
        only when its transport changes. The transport still moves on with every block.
    */
    bool onlyOnChange = false;

    /** With onlyOnChange: the host sends its position with the next block. */
    void reportChange() noexcept { changePending = true; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! transport.hasPosition)
            return {};
        if (onlyOnChange && ! std::exchange (changePending, false))
            return {};

        PositionInfo info;
        if (transport.bpm)
            info.setBpm (*transport.bpm);
        if (transport.numerator && transport.denominator)
            info.setTimeSignature (TimeSignature { *transport.numerator, *transport.denominator });
        if (transport.barStartPpq)
            info.setPpqPositionOfLastBarStart (*transport.barStartPpq);
        if (transport.ppq)
            info.setPpqPosition (*transport.ppq);
        info.setIsPlaying (transport.playing);
        return info;
    }

    /** Moves the transport on by one block, as a host does after each callback. */
    void advance (int numSamples, double sampleRate)
    {
        if (! transport.playing || ! transport.ppq || ! transport.bpm || sampleRate <= 0.0)
            return;
        const double quarters = numSamples / sampleRate * (*transport.bpm / 60.0);
        *transport.ppq += quarters;
        if (transport.barStartPpq && transport.numerator && transport.denominator)
        {
            const double barLength = *transport.numerator * 4.0 / *transport.denominator;
            while (*transport.ppq >= *transport.barStartPpq + barLength)
                *transport.barStartPpq += barLength;
        }
    }

private:
    mutable bool changePending = true;
};
} // namespace tonescribe::testing
