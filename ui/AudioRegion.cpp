/*
 * Shows the recording's waveform, a prompt to load a file, or a progress box, and turns clicks
 * into a seek or a file choice. The processor's state, thumbnail and sample count are read afresh
 * on each paint, so a change there shows at the next repaint. paint() chooses the picture and
 * leaves the progress box to paintTranscribing(), while mouseDown() branches on the same state and
 * hands a chosen path to onFileChosen.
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
    // Children paint after their parent, so the playhead lies on top of the waveform.
    addAndMakeVisible (playhead);
}

void AudioRegion::resized()
{
    playhead.setBounds (getLocalBounds());
}

// Affects only the prompt's colour and text; with a waveform or a running job paint() returns
// before reading it.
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

    const auto state = processor.getState();
    // Until the thumbnail is complete, a running job gets the plain background below instead of a
    // partial waveform.
    if (samples > 0 && thumbnail.isFullyLoaded())
    {
        g.setColour (BLACK_35);
        g.fillRoundedRectangle (area, 4.0f);
        g.setColour (WHITE_80);
        // Only the visible stretch is drawn: at a close zoom the whole take is millions of pixels wide.
        const auto pixelsPerSecond = processor.getViewState().pixelsPerSecond;
        const auto duration = static_cast<double> (samples) / kModelSampleRate;
        const auto clip = g.getClipBounds().getIntersection ({ 0, 0, thumbnailWidth, getHeight() });
        if (! clip.isEmpty())
        {
            // Scales the loudest peak to 95 % of the half height: a peak of 0.5 gives 1.9. The
            // floor of 0.1 caps the zoom at 9.5 and avoids dividing by zero on silence.
            const auto zoom = 0.95f / juce::jmax (0.1f, thumbnail.getApproximatePeak());
            const auto from = juce::jlimit (0.0, duration, view::timeOfX (clip.getX(), pixelsPerSecond));
            const auto to = juce::jlimit (0.0, duration, view::timeOfX (clip.getRight(), pixelsPerSecond));
            // drawChannel() fits the wave to the rectangle's height, so a repaint of a low strip
            // still needs the full height, or the wave would be squashed into it.
            thumbnail.drawChannel (g, clip.withY (0).withHeight (getHeight()), from, to, 0, zoom);
        }
        if (state == ProcessorState::Transcribing)
            paintTranscribing (g);
        return;
    }

    if (state == ProcessorState::Transcribing)
    {
        g.setColour (BLACK_35);
        g.fillRoundedRectangle (area, 4.0f);
        paintTranscribing (g);
        return;
    }

    g.setColour (fileOver ? BLACK_35 : WHITE_70);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (BLACK);
    g.setFont (LARGE_FONT());
    g.drawText (fileOver ? "YUMMY!" : "LOAD OR DROP AN AUDIO FILE", getLocalBounds(), juce::Justification::centred, true);
}

void AudioRegion::paintTranscribing (juce::Graphics& g) const
{
    // Over the visible part of the region, wherever the view is scrolled.
    auto area = getLocalBounds();
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
        area = area.getIntersection (viewport->getViewArea().withHeight (getHeight()));
    const auto box = area.withSizeKeepingCentre (juce::jmin (area.getWidth() - 20, 260), 44);
    g.setColour (WHITE_80);
    g.fillRoundedRectangle (box.toFloat(), 4.0f);
    g.setColour (BLACK);
    g.setFont (LABEL_FONT());
    const auto progress = processor.getJobProgress();
    const auto text = juce::String (juce::CharPointer_UTF8 ("Transcribing\xe2\x80\xa6"));
    g.drawText (progress > 0.0 ? text + "  " + juce::String (juce::roundToInt (progress * 100.0)) + " %" : text,
                box.withHeight (24), juce::Justification::centred, true);
    // In a box 260 wide the bar is 232 wide, starts 26 below the top, under the 24 of text, and
    // leaves 12 free beneath.
    const auto bar = box.reduced (14, 0).withTrimmedTop (26).withHeight (6).toFloat();
    g.setColour (BLACK_35);
    g.fillRoundedRectangle (bar, 3.0f);
    g.setColour (BLACK);
    if (progress > 0.0)
    {
        g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * static_cast<float> (juce::jmin (1.0, progress))), 3.0f);
    }
    else
    {
        // The features come first and report no share: a block that moves shows the job is alive.
        const auto phase = static_cast<float> (juce::Time::getMillisecondCounter() % 1500) / 1500.0f;
        // For a bar of 232 the block is 58 wide and travels 174 in 1.5 seconds, then starts again
        // at the left. Its position comes from the clock, so the speed does not depend on the
        // repaint rate.
        const auto width = bar.getWidth() * 0.25f;
        g.fillRoundedRectangle (bar.withWidth (width).withX (bar.getX() + (bar.getWidth() - width) * phase), 3.0f);
    }
}

void AudioRegion::mouseDown (const juce::MouseEvent& event)
{
    const auto state = processor.getState();
    if (state == ProcessorState::Transcribed)
    {
        processor.getPlayer().seek (view::timeOfX (event.position.x, processor.getViewState().pixelsPerSecond));
        return;
    }
    // While a job runs, a click neither seeks nor opens a dialog.
    if (state != ProcessorState::Empty)
        return;

    // launchAsync() returns at once, so the member keeps the chooser alive while its dialog is
    // open.
    chooser = std::make_shared<juce::FileChooser> ("Select Audio File", juce::File(), "*.wav;*.aiff;*.flac;*.mp3;*.ogg", true);
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync (chooserFlags,
                          [safeThis = juce::Component::SafePointer<AudioRegion> (this)] (const juce::FileChooser& finished)
                          {
                              const auto file = finished.getResult();
                              // The region may be deleted while the dialog is open, and a
                              // cancelled dialog gives an empty File.
                              if (safeThis == nullptr || file == juce::File())
                                  return;
                              if (safeThis->onFileChosen)
                                  safeThis->onFileChosen (file.getFullPathName());
                          });
}
} // namespace tonescribe
