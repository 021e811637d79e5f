#include "HostTestSupport.h"
#include "plugin/TonescribeRemote.h"
#include "support/TestEnvironment.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <string>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{
std::vector<RemoteNote> notesOf (TonescribeRemote& remote)
{
    std::vector<RemoteNote> notes (static_cast<size_t> (remote.getValue (RemoteValue::numFinalNotes)));
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (remote.getFinalNote (static_cast<std::int32_t> (i), &notes[i]), 0);
    return notes;
}

/** Each note as "pitch start end velocity", ordered, for comparing lists however they are sorted. */
std::multiset<std::string> keysOf (const std::vector<RemoteNote>& notes, double seconds = 1.0)
{
    std::multiset<std::string> keys;
    for (const auto& n : notes)
        keys.insert (std::to_string (n.midiNote) + " " + std::to_string (std::lround (n.timeBegin * seconds)) + " " +
                     std::to_string (std::lround (n.timeEnd * seconds)) + " " + std::to_string (n.velocity));
    return keys;
}

bool same (const std::vector<RemoteNote>& a, const std::vector<RemoteNote>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].timeBegin != b[i].timeBegin || a[i].timeEnd != b[i].timeEnd || a[i].midiNote != b[i].midiNote ||
            a[i].velocity != b[i].velocity || a[i].numBends != b[i].numBends)
            return false;
    return true;
}

/** The player's events as notes: each note-on paired with the next note-off of its pitch. */
std::vector<RemoteNote> playedNotes (TonescribeRemote& remote)
{
    std::vector<RemoteNote> notes;
    std::map<int, std::vector<std::size_t>> sounding;
    const auto count = static_cast<std::int32_t> (remote.getValue (RemoteValue::numPlaybackEvents));
    for (std::int32_t i = 0; i < count; ++i)
    {
        RemotePlaybackEvent event;
        EXPECT_EQ (remote.getPlaybackEvent (i, &event), 0);
        if (event.velocity > 0)
        {
            sounding[event.midiNote].push_back (notes.size());
            notes.push_back ({ event.seconds, -1.0, event.midiNote, event.velocity, 0 });
        }
        else if (! sounding[event.midiNote].empty())
        {
            notes[sounding[event.midiNote].front()].timeEnd = event.seconds;
            sounding[event.midiNote].erase (sounding[event.midiNote].begin());
        }
    }
    return notes;
}

/** The exported file's notes, in seconds at the file's one tempo. */
std::vector<RemoteNote> exportedNotes (TonescribeRemote& remote, const juce::File& file)
{
    EXPECT_EQ (remote.exportMidiFile (file.getFullPathName().toRawUTF8()), 0);
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    EXPECT_TRUE (midi.readFrom (in));
    midi.convertTimestampTicksToSeconds();
    std::vector<RemoteNote> notes;
    auto* track = midi.getTrack (0);
    if (track == nullptr)
        return notes;
    juce::MidiMessageSequence sequence (*track);
    sequence.updateMatchedPairs();
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const auto* event = sequence.getEventPointer (i);
        if (event->message.isNoteOn() && event->noteOffObject != nullptr)
            notes.push_back ({ event->message.getTimeStamp(), event->noteOffObject->message.getTimeStamp(),
                               event->message.getNoteNumber(), event->message.getVelocity(), 0 });
    }
    return notes;
}
} // namespace

TEST (HostedEditing, EditsUndoRedoAndWhatThePlayerAndTheFileHold)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    ASSERT_EQ (remote.loadAudioFile (exampleFile().getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (waitUntilTranscribed (remote));
    const auto original = notesOf (remote);
    ASSERT_GT (original.size(), 5u);
    EXPECT_EQ (remote.getValue (RemoteValue::canUndo), 0.0);

    const std::int32_t two[] = { 1, 3 };
    ASSERT_EQ (remote.selectNotes (two, 2), 0);
    EXPECT_EQ (remote.getValue (RemoteValue::numSelectedNotes), 2.0);
    ASSERT_EQ (remote.deleteSelectedNotes(), 0);
    const auto deleted = notesOf (remote);
    EXPECT_EQ (deleted.size(), original.size() - 2);
    EXPECT_EQ (remote.getValue (RemoteValue::hasEdits), 1.0);
    ASSERT_EQ (remote.undo(), 0);
    EXPECT_TRUE (same (notesOf (remote), original));
    ASSERT_EQ (remote.redo(), 0);
    EXPECT_TRUE (same (notesOf (remote), deleted));
    EXPECT_EQ (remote.redo(), 1);

    // More edits: a move, a longer note, a louder one and an added note.
    const std::int32_t first[] = { 0 };
    ASSERT_EQ (remote.selectNotes (first, 1), 0);
    ASSERT_EQ (remote.moveSelectedNotes (0.5, 3), 0);
    ASSERT_EQ (remote.resizeSelectedNotes (1, 0.25), 0);
    ASSERT_EQ (remote.changeSelectedVelocity (-20), 0);
    ASSERT_EQ (remote.addNote (1.0, 1.5, 100, 90), 0);
    // The same note again on top of it replaces it: the list is as it was, and no step is made.
    EXPECT_EQ (remote.addNote (1.0, 1.5, 100, 90), 1);
    const auto edited = notesOf (remote);
    EXPECT_EQ (edited.size(), deleted.size() + 1);
    EXPECT_EQ (edited[0].midiNote, deleted[0].midiNote + 3);
    EXPECT_NEAR (edited[0].timeBegin, deleted[0].timeBegin + 0.5, 1e-9);

    // What plays and what is dragged out are the edited notes (the file at its 120 bpm, in ticks).
    EXPECT_EQ (keysOf (playedNotes (remote), 1000.0), keysOf (edited, 1000.0));
    // The file starts at the bar line before the take (the grid found in it), less than a bar
    // earlier: every note lies that much later in it.
    const auto file = useTemporaryHome().getChildFile ("edited.mid");
    const auto exported = exportedNotes (remote, file);
    ASSERT_EQ (exported.size(), edited.size());
    const auto earliest = [] (const std::vector<RemoteNote>& notes)
    { return std::min_element (notes.begin(), notes.end(), [] (auto& a, auto& b) { return a.timeBegin < b.timeBegin; })->timeBegin; };
    const double barLine = earliest (exported) - earliest (edited);
    EXPECT_GE (barLine, -0.005);
    EXPECT_LT (barLine, 4.0);
    auto shifted = edited;
    for (auto& note : shifted)
    {
        note.timeBegin += barLine;
        note.timeEnd += barLine;
    }
    EXPECT_EQ (keysOf (exported, 100.0), keysOf (shifted, 100.0));

    // An option change after edits replaces them as one step; undo brings them back.
    ASSERT_EQ (remote.setOption (RemoteOption::noteSensibility, 0.4), 0);
    const auto rebuilt = notesOf (remote);
    EXPECT_EQ (remote.getValue (RemoteValue::hasEdits), 0.0);
    EXPECT_FALSE (same (rebuilt, edited));
    EXPECT_EQ (keysOf (playedNotes (remote), 1000.0), keysOf (rebuilt, 1000.0));
    ASSERT_EQ (remote.undo(), 0);
    EXPECT_TRUE (same (notesOf (remote), edited));
    EXPECT_EQ (keysOf (playedNotes (remote), 1000.0), keysOf (edited, 1000.0));
    ASSERT_EQ (remote.redo(), 0);
    EXPECT_TRUE (same (notesOf (remote), rebuilt));

    // Clear is undone too: the notes come back as they were, edits included.
    const auto beforeClear = notesOf (remote);
    ASSERT_EQ (remote.clear(), 0);
    EXPECT_EQ (remote.getState(), 0);
    ASSERT_EQ (remote.undo(), 0);
    EXPECT_EQ (remote.getState(), 3);
    EXPECT_TRUE (same (notesOf (remote), beforeClear));
    EXPECT_EQ (keysOf (playedNotes (remote), 1000.0), keysOf (beforeClear, 1000.0));

    // Undo all the way gives the transcription back; a new source starts a new history.
    while (remote.undo() == 0)
    {
    }
    EXPECT_TRUE (same (notesOf (remote), original));
    ASSERT_EQ (remote.loadAudioFile (exampleFile().getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (waitUntilTranscribed (remote));
    EXPECT_EQ (remote.getValue (RemoteValue::canUndo), 0.0);
    EXPECT_EQ (remote.undo(), 1);
    EXPECT_EQ (remote.getValue (RemoteValue::callsOffMessageThread), 0.0);
}
