/*
 * Stacks the waveform over the piano roll, sizes them to the source's length and takes in audio
 * files. Dropped files and files picked in the chooser both pass through filesDropped(), which
 * checks state and extension before it loads. Changes of the thumbnail resize the region and,
 * while recording, scroll it to the newest audio; a display refresh callback scrolls it during
 * playback. The viewport is set from outside and may be null, so it is checked before use.
 */
#include "CombinedAudioMidiRegion.h"

#include "ViewMath.h"

#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
namespace
{
const juce::String kFormatTitle = "Could not load the file.";
const juce::String kFormatText = "Check your file format (Accepted formats: .wav, .aiff, .flac, .mp3, .ogg).";

bool acceptsDrops (ProcessorState state)
{
    return state == ProcessorState::Empty || state == ProcessorState::Transcribed;
}
} // namespace

// The chooser's path is passed on as a drop of one file, whose coordinates are ignored. vBlank is
// the last member, so it starts after and stops before everything that followPlayhead() reads.
CombinedAudioMidiRegion::CombinedAudioMidiRegion (TonescribeAudioProcessor& owner, Keyboard& keyboard)
    : audio (owner, [this] (const juce::String& path) { filesDropped (juce::StringArray (path), 1, 1); }),
      pianoRoll (owner, keyboard), processor (owner), vBlank (this, [this] { followPlayhead(); })
{
    addAndMakeVisible (audio);
    addAndMakeVisible (pianoRoll);
    processor.getSourceAudio().getThumbnail().addChangeListener (this);
}

CombinedAudioMidiRegion::~CombinedAudioMidiRegion()
{
    // Without this the thumbnail would go on notifying a destroyed listener.
    processor.getSourceAudio().getThumbnail().removeChangeListener (this);
}

void CombinedAudioMidiRegion::resized()
{
    audio.setBounds (0, 0, getWidth(), kAudioHeight);
    pianoRoll.setBounds (0, kPianoRollTop, getWidth(), getHeight() - kPianoRollTop);
}

void CombinedAudioMidiRegion::updateWidth()
{
    const auto thumbnailWidth = view::sourceWidthPixels (processor.getSourceAudio().getNumDownsampledSamples());
    audio.setThumbnailWidth (thumbnailWidth);
    // With a base width of 800, a 3 s source draws 300 pixels of waveform in a region that stays
    // 800 wide; a 20 s source widens it to 2000.
    const auto width = juce::jmax (baseWidth, thumbnailWidth);
    if (width != getWidth())
        setSize (width, getHeight());
}

void CombinedAudioMidiRegion::thumbnailChanged()
{
    // Must come before the scroll: position 1.0 means the right end of the content at its current
    // width.
    updateWidth();
    if (viewport != nullptr && processor.getState() == ProcessorState::Recording)
        viewport->setViewPositionProportionately (1.0, 0.0);
    audio.repaint();
}

bool CombinedAudioMidiRegion::isInterestedInFileDrag (const juce::StringArray&)
{
    // Only the state counts here. A file of another type is let through so that filesDropped() can
    // tell the user which formats are accepted.
    return acceptsDrops (processor.getState());
}

void CombinedAudioMidiRegion::fileDragEnter (const juce::StringArray& files, int, int)
{
    audio.setFileOver (! files.isEmpty() && view::hasLoadableExtension (files[0].toStdString()));
}

void CombinedAudioMidiRegion::fileDragExit (const juce::StringArray&)
{
    audio.setFileOver (false);
}

void CombinedAudioMidiRegion::filesDropped (const juce::StringArray& files, int, int)
{
    audio.setFileOver (false);
    // The state is tested again because the chooser does not ask isInterestedInFileDrag(), and the
    // state may have changed while its dialog was open. Only the first file is used.
    if (files.isEmpty() || ! acceptsDrops (processor.getState()))
        return;

    if (! view::hasLoadableExtension (files[0].toStdString()))
    {
        processor.showUserMessage (kFormatTitle, kFormatText);
        return;
    }

    if (processor.getSourceAudio().loadAudioFile (files[0]))
        updateWidth();
    repaint();
}

void CombinedAudioMidiRegion::followPlayhead()
{
    if (! keepPlayheadCentred || viewport == nullptr || processor.getState() != ProcessorState::Transcribed ||
        ! processor.getPlayer().isPlaying())
        return;

    const auto duration = processor.getSourceAudio().getDurationSeconds();
    const auto x = view::playheadX (processor.getPlayer().getPositionSeconds(), duration, audio.getWidth());
    const auto viewX = view::centredViewX (x, viewport->getWidth());
    // This runs on every refresh, so the viewport is touched only when the position really
    // changes.
    if (viewX != viewport->getViewPositionX())
        viewport->setViewPosition (viewX, 0);
}
} // namespace tonescribe
