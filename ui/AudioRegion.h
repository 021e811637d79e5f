#pragma once

#include "Playhead.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tonescribe
{
class TonescribeAudioProcessor;

/** The source's waveform (with the job's progress while it is transcribed); while empty, the prompt to load or drop a file and
 * the file chooser behind it. */
class AudioRegion : public juce::Component
{
public:
    /** `onFileChosen` receives the full path of a file picked in the chooser. Message thread. */
    AudioRegion (TonescribeAudioProcessor& processor, std::function<void (const juce::String&)> onFileChosen);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

    /** Width of the drawn waveform in pixels. */
    void setThumbnailWidth (int pixels) noexcept { thumbnailWidth = pixels; }

    /** An accepted file is dragged over the region. */
    void setFileOver (bool isOver);
    bool isFileOver() const noexcept { return fileOver; }

    /** The open chooser, if any (for tests). */
    juce::FileChooser* getFileChooser() const noexcept { return chooser.get(); }

    Playhead playhead;

private:
    /** "Transcribing…" with the job's progress, over the visible part of the region. */
    void paintTranscribing (juce::Graphics& g) const;

    TonescribeAudioProcessor& processor;
    std::function<void (const juce::String&)> onFileChosen;
    int thumbnailWidth = 0;
    bool fileOver = false;
    std::shared_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioRegion)
};
} // namespace tonescribe
