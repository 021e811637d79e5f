/*
 * Hands a MIDI file to a Python script in a child process and turns the JSON it prints into a
 * MidoFile. readWithMido checks the start and the exit code before parsing, then sends each
 * message through parseEvent, which uses intField for numbers. A failed start or non-zero exit
 * comes back as error text with parsed still false.
 */
#include "MidoReader.h"

namespace tonescribe::testing
{
namespace
{
int intField (const juce::var& object, const char* name)
{
    const auto value = object.getProperty (name, juce::var());
    // A missing property would convert to 0, a valid note or channel, so it becomes -1.
    return value.isVoid() ? -1 : static_cast<int> (value);
}

MidoEvent parseEvent (const juce::var& object)
{
    MidoEvent event;
    event.type = object.getProperty ("type", "").toString().toStdString();
    event.tick = intField (object, "time");
    event.channel = intField (object, "channel");
    event.note = intField (object, "note");
    event.velocity = intField (object, "velocity");
    event.tempo = intField (object, "tempo");
    // Guarded by type because an absent pitch would give -1 + 8192 = 8191, a plausible position.
    if (event.type == "pitchwheel")
        event.wheel = intField (object, "pitch") + 8192;
    if (const auto* bytes = object.getProperty ("bytes", juce::var()).getArray())
        for (const auto& byte : *bytes)
            event.bytes.push_back (static_cast<int> (byte));
    return event;
}
} // namespace

MidoFile readWithMido (const juce::File& file)
{
    MidoFile result;
    juce::ChildProcess python;
    const juce::StringArray command { TONESCRIBE_PYTHON, TONESCRIBE_MIDI_READER, file.getFullPathName() };
    if (! python.start (command, juce::ChildProcess::wantStdOut))
    {
        result.error = "could not start " TONESCRIBE_PYTHON;
        return result;
    }

    // Read before waiting: a child facing a full pipe would block and never exit.
    const auto output = python.readAllProcessOutput();
    python.waitForProcessToFinish (30000);
    if (python.getExitCode() != 0)
    {
        result.error = "mido could not read " + file.getFullPathName();
        return result;
    }

    const auto json = juce::JSON::parse (output);
    result.type = intField (json, "type");
    result.ticksPerBeat = intField (json, "ticks_per_beat");
    if (const auto* tracks = json.getProperty ("tracks", juce::var()).getArray())
    {
        for (const auto& track : *tracks)
        {
            std::vector<MidoEvent> events;
            if (const auto* messages = track.getArray())
                for (const auto& message : *messages)
                    events.push_back (parseEvent (message));
            result.tracks.push_back (std::move (events));
        }
    }
    result.parsed = true;
    return result;
}
} // namespace tonescribe::testing
