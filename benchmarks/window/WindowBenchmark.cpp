// tonescribe_window_benchmark [MINUTES]
//
// Builds a take of MINUTES (default 30) from the bundled example played over and over, lets the
// processor transcribe it, opens the editor and times one full repaint of the window (drawn into
// an image, as the screen would get it) with the whole take on one screen and zoomed in to one
// bar, each the median of 15. Prints the note count, the milliseconds and the share of a 16-ms
// frame, beside the same repaint of the empty window as the reference. Asserts nothing.

#include "plugin/TonescribeAudioProcessor.h"
#include "ui/TonescribeEditor.h"
#include "ui/ViewMath.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace juce
{
// The framework's own step of its message loop (its modal loops are not built here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

void pump (int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
    while (Clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Median milliseconds of one repaint of the whole editor into an image. */
double medianPaintMs (juce::Component& editor)
{
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    std::vector<double> times;
    for (int run = 0; run < 15; ++run)
    {
        juce::Graphics g (image);
        const auto start = Clock::now();
        editor.paintEntireComponent (g, true);
        times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}

juce::File writeLongTake (double minutes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File example (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (example));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> piece (1, static_cast<int> (reader->lengthInSamples));
    reader->read (&piece, 0, piece.getNumSamples(), 0, true, false);

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tonescribe-window-benchmark.wav");
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), reader->sampleRate, 1, 16, {}, 0));
    const auto total = static_cast<juce::int64> (minutes * 60.0 * reader->sampleRate);
    for (juce::int64 written = 0; written < total; written += piece.getNumSamples())
        writer->writeFromAudioSampleBuffer (piece, 0,
                                            static_cast<int> (std::min<juce::int64> (piece.getNumSamples(), total - written)));
    return file;
}
} // namespace

int main (int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof (argv[1]) : 30.0;
    juce::ScopedJuceInitialiser_GUI juce;
    tonescribe::TonescribeAudioProcessor processor;
    processor.setUserMessageHandler ([] (const juce::String& title, const juce::String& text)
                                     { std::fprintf (stderr, "%s %s\n", title.toRawUTF8(), text.toRawUTF8()); });
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    auto editor =
        std::unique_ptr<tonescribe::TonescribeEditor> (dynamic_cast<tonescribe::TonescribeEditor*> (processor.createEditor()));
    pump (100);
    const auto empty = medianPaintMs (*editor);

    const auto take = writeLongTake (minutes);
    auto& region = editor->getMainView().getVisualization().region;
    region.filesDropped (juce::StringArray (take.getFullPathName()), 1, 1);
    for (int waited = 0; waited < 600000 && processor.getState() != tonescribe::ProcessorState::Transcribed; waited += 50)
        pump (50);
    editor->getMainView().timerCallback();
    region.thumbnailChanged();
    pump (500);
    if (processor.getState() != tonescribe::ProcessorState::Transcribed)
    {
        std::fprintf (stderr, "the take was not transcribed\n");
        return 1;
    }

    const auto duration = processor.getSourceAudio().getDurationSeconds();
    region.setTimeWindow ({ 0.0, 0.0 });
    const auto whole = medianPaintMs (*editor);
    const auto wholeZoom = region.getPixelsPerSecond();
    // One bar of 4/4 at 100 bpm (the example's tempo) in the middle of the take.
    region.setTimeWindow ({ tonescribe::view::pixelsPerSecondForSpan (2.4, duration, 592.0), duration / 2.0 });
    const auto bar = medianPaintMs (*editor);

    std::printf ("take %.1f min, %zu notes\n", duration / 60.0, processor.getFinalNotes().size());
    std::printf ("%-28s %8s %10s %12s\n", "repaint of the window", "ms", "of 16 ms", "x empty");
    std::printf ("%-28s %8.2f %9.0f %% %12s\n", "empty window (reference)", empty, empty / 16.0 * 100.0, "1.0");
    std::printf ("%-28s %8.2f %9.0f %% %12.1f   (%.3f px/s)\n", "whole take on one screen", whole, whole / 16.0 * 100.0,
                 whole / empty, wholeZoom);
    std::printf ("%-28s %8.2f %9.0f %% %12.1f   (%.0f px/s)\n", "one bar", bar, bar / 16.0 * 100.0, bar / empty,
                 region.getPixelsPerSecond());
    editor.reset();
    take.deleteFile();
    return 0;
}
