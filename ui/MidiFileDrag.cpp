/*
 * Draws a strip that, when pressed after a transcription, writes the notes to a MIDI file in the
 * temporary folder and offers that file to the host as a drag. mouseDown calls writeFile first and
 * starts the drag only if it succeeds; both ask getTargetFile for the path, so they agree as long
 * as the source name stays the same.
 */
#include "MidiFileDrag.h"

#include "Fonts.h"
#include "Palette.h"

#include "notes/JuceHostPosition.h"
#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
MidiFileDrag::MidiFileDrag (TonescribeAudioProcessor& owner)
    : processor (owner), temporaryDirectory (juce::File::getSpecialLocation (juce::File::tempDirectory))
{
    // 960 ticks divide evenly into sixteenths of 240 and eighth triplets of 320.
    exporter.ticksPerQuarter = 960;
    setTooltip ("Drag the notes from here into the host as a MIDI file");
}

void MidiFileDrag::paint (juce::Graphics& g)
{
    g.setColour (WHITE_70);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (BLACK);
    g.setFont (LABEL_FONT());
    g.drawText ("DRAG THE MIDI FILE FROM HERE", getLocalBounds(), juce::Justification::centred, true);
}

void MidiFileDrag::mouseEnter (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void MidiFileDrag::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (getParentComponent() != nullptr ? getParentComponent()->getMouseCursor() : juce::MouseCursor());
}

juce::File MidiFileDrag::getTargetFile() const
{
    const auto& name = processor.getSourceAudio().getFileName();
    return temporaryDirectory.getChildFile (name.isEmpty() ? juce::String ("TSTranscription.mid")
                                                           : name + "_TSTranscription.mid");
}

// Notes, position, tempo and bend mode are read at the time of the call, so the file reflects the
// current state. The folder is tested each time because it can disappear after construction.
bool MidiFileDrag::writeFile()
{
    // An unset or empty TMPDIR names no folder at all: its "children" would land in the root folder.
    if (temporaryDirectory.getFullPathName().isEmpty() ||
        (! temporaryDirectory.isDirectory() && ! temporaryDirectory.createDirectory()))
    {
        processor.showUserMessage ("Error", "Temporary directory for midi file failed.");
        return false;
    }

    juce::String failure;
    const bool written = exporter.writeMidiFile (
        processor.getFinalNotes(), getTargetFile(), processor.getExportPosition(),
        processor.getTranscriptionTempoBpm(), processor.getTranscriptionOptions().pitchBendMode.load(), &failure);
    if (! written)
        processor.showUserMessage ("Error",
                                   "Could not create the midi file.\n" + getTargetFile().getFullPathName() + ": " + failure);
    return written;
}

// The drag begins on the press, without waiting for movement. Passing false tells the target that
// it may not move the file, only copy it.
void MidiFileDrag::mouseDown (const juce::MouseEvent&)
{
    if (processor.getState() != ProcessorState::Transcribed)
        return;
    // A file that could not be written is not offered: the host would take a stale or empty file.
    if (writeFile())
        juce::DragAndDropContainer::performExternalDragDropOfFiles (juce::StringArray (getTargetFile().getFullPathName()), false,
                                                                    this);
}
} // namespace tonescribe
