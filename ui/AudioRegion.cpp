/*
 * Draws the source strip in one of three looks and turns clicks on it into a seek or a file
 * choice. paint() tests for a fully loaded source first, then for a running transcription, and
 * falls back to the load prompt. A click seeks once transcribed, opens the chooser while empty and
 * does nothing in other states. A picked path leaves through the callback given at construction,
 * so the loading itself happens outside this class.
 */
#include "AudioRegion.h"

#include "Fonts.h"
#include "Palette.h"
#include "ViewMath.h"

#include "notes/FrameTime.h"
#include "plugin/TonescribeAudioProcessor.h"

namespace tonescribe
{
AudioRegion::AudioRegion (TonescribeAudioProcessor& owner, std::function<void (const juce::String&)> fileChosen)
    : playhead (owner), processor (owner), onFileChosen (std::move (fileChosen))
{
    addAndMakeVisible (playhead);
}

void AudioRegion::resized()
{
    playhead.setBounds (getLocalBounds());
}

void AudioRegion::setFileOver (bool isOver)
{
    fileOver = isOver;
    repaint();
}

void AudioRegion::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    auto& store = processor.getSourceAudio();
    auto& thumbnail = store.getThumbnail();
    const auto samples = store.getNumDownsampledSamples();

    if (samples > 0 && thumbnail.isFullyLoaded())
    {
        g.setColour (BLACK_35);
        g.fillRoundedRectangle (area, 4.0f);
        g.setColour (WHITE_80);
        // Scales the loudest peak to 95 % of the drawn range: a peak of 0.5 gives 0.95 / 0.5 =
        // 1.9. The floor of 0.1 limits the zoom to 9.5, so near silence is not blown up and a peak
        // of 0 does not divide by zero.
        const auto zoom = 0.95f / juce::jmax (0.1f, thumbnail.getApproximatePeak());
        thumbnail.drawChannel (g, juce::Rectangle<int> (0, 0, thumbnailWidth, getHeight()), 0.0,
                               static_cast<double> (samples) / kModelSampleRate, 0, zoom);
        return;
    }

    if (processor.getState() == ProcessorState::Transcribing)
    {
        g.setColour (BLACK_35);
        g.fillRoundedRectangle (area, 4.0f);
        return;
    }

    g.setColour (fileOver ? BLACK_35 : WHITE_70);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (BLACK);
    g.setFont (LARGE_FONT());
    g.drawText (fileOver ? "YUMMY!" : "LOAD OR DROP AN AUDIO FILE", getLocalBounds(), juce::Justification::centred, true);
}

void AudioRegion::mouseDown (const juce::MouseEvent& event)
{
    const auto state = processor.getState();
    if (state == ProcessorState::Transcribed)
    {
        // Pixels to seconds: at 100 pixels per second, a click at x = 250 seeks to 2.5 s.
        processor.getPlayer().seek (event.position.x / kPixelsPerSecond);
        return;
    }
    if (state != ProcessorState::Empty)
        return;

    // Held in a member because launchAsync() returns at once and the chooser must live until its
    // dialog closes.
    chooser = std::make_shared<juce::FileChooser> ("Select Audio File", juce::File(), "*.wav;*.aiff;*.flac;*.mp3;*.ogg", true);
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync (chooserFlags,
                          [safeThis = juce::Component::SafePointer<AudioRegion> (this)] (const juce::FileChooser& finished)
                          {
                              const auto file = finished.getResult();
                              // The region may be gone by the time the dialog closes, which makes
                              // the safe pointer null; a dismissed dialog gives an empty File.
                              if (safeThis == nullptr || file == juce::File())
                                  return;
                              if (safeThis->onFileChosen)
                                  safeThis->onFileChosen (file.getFullPathName());
                          });
}
} // namespace tonescribe
