/*
 * Turns the final note list into one time-ordered stream of note-on and note-off messages, pushed
 * in pairs per note and then sorted together.
 */
#include "PlaybackMessages.h"

#include "notes/NoteVelocity.h"

#include <algorithm>

namespace tonescribe
{
std::vector<juce::MidiMessage> buildPlaybackMessages (const std::vector<NoteEvent>& notes)
{
    std::vector<juce::MidiMessage> messages;
    messages.reserve (notes.size() * 2);

    for (const auto& note : notes)
    {
        const int noteNumber = note.midiNote & 127;
        messages.push_back (
            juce::MidiMessage::noteOn (1, noteNumber, noteVelocity (note.amplitude)).withTimeStamp (note.timeBegin));
        messages.push_back (juce::MidiMessage::noteOff (1, noteNumber).withTimeStamp (note.timeEnd));
    }

    // Equal stamps keep push order: when a note ends at 1.0 and a later one in the list starts
    // there, the note-off stays ahead of the note-on.
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b)
                      { return a.getTimeStamp() < b.getTimeStamp(); });
    return messages;
}
} // namespace tonescribe
