/*
 * Presents one processor as a TonescribeRemote, the interface an outside caller obtains through
 * queryInterface. The object keeps a reference to its processor and almost no state of its own:
 * just the last error message and a count of them. Results are plain numbers, and text or structs
 * are written to memory the caller provides.
 */
#pragma once

#include "TonescribeRemote.h"

#include "notes/NoteEdits.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace tonescribe
{
// A forward declaration is enough for the reference below; the source file includes the full
// class.
class TonescribeAudioProcessor;

/** The processor's TonescribeRemote; lives exactly as long as the processor. */
class ProcessorRemote final : public TonescribeRemote
{
public:
    explicit ProcessorRemote (TonescribeAudioProcessor& processor);

    std::int32_t queryInterface (const char iid[16], void** object) override;
    // The count is fixed because the processor decides the lifetime: release never deletes, and a
    // held pointer does not keep the object alive.
    std::uint32_t addRef() override { return 1; }
    std::uint32_t release() override { return 1; }

    std::int32_t startRecording() override;
    std::int32_t stopRecording() override;
    std::int32_t loadAudioFile (const char* utf8Path) override;
    std::int32_t clear() override;
    std::int32_t getState() override;
    std::int32_t getText (RemoteText which, char* destination, std::int32_t capacity) override;
    double getValue (RemoteValue which) override;
    std::int32_t setPlaying (std::int32_t shouldPlay) override;
    std::int32_t rewind() override;
    std::int32_t seek (double seconds) override;
    std::int32_t setOption (RemoteOption which, double value) override;
    std::int32_t getFinalNote (std::int32_t index, RemoteNote* note) override;
    std::int32_t exportMidiFile (const char* utf8Path) override;
    std::int32_t selectNotes (const std::int32_t* indices, std::int32_t count) override;
    std::int32_t deleteSelectedNotes() override;
    std::int32_t moveSelectedNotes (double seconds, std::int32_t semitones) override;
    std::int32_t resizeSelectedNotes (std::int32_t edge, double seconds) override;
    std::int32_t addNote (double timeBegin, double timeEnd, std::int32_t midiNote, std::int32_t velocity) override;
    std::int32_t changeSelectedVelocity (std::int32_t delta) override;
    std::int32_t undo() override;
    std::int32_t redo() override;
    std::int32_t getPlaybackEvent (std::int32_t index, RemotePlaybackEvent* event) override;

    /** Message thread: remembers an error that was shown. */
    void noteMessage (const juce::String& title, const juce::String& text);

private:
    /** Runs one edit of the shown notes on the message thread; 1 when not Transcribed or nothing changed. */
    std::int32_t editNotes (const char* name, std::function<EditedNotes (const NoteList&, const NoteSelection&)> edit);

    // Must outlive this object; it is not owned.
    TonescribeAudioProcessor& processor;
    // Written by noteMessage and read through getText and getValue, on the message thread without
    // a lock.
    juce::String lastMessage;
    int numMessages = 0;
};
} // namespace tonescribe
