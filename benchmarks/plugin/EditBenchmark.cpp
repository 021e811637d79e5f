// tonescribe_edit_benchmark [FILE] [--minutes M]
//
// The edit loop on a long take, in the window's own process: the example (or FILE) repeated to M
// minutes (default 30) is loaded and transcribed, the editor is opened on it, and the message
// thread is timed for one edit (deleting a note), one undo, one redo, one repaint of the window
// and of the visible piano roll, and a knob drag of NOTE SENSIBILITY over its whole range, one
// step per 16-ms frame. The drag is run as the window runs it now (the rebuilds on the job
// thread) and, as the reference, with each step waiting for its rebuild on the message thread
// (what every option change cost before). Prints figures against the 16-ms frame; asserts nothing.

#include "plugin/TonescribeAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "ui/TonescribeEditor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace juce
{
// The framework's own step of its message loop (its modal loops are not built here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 16.0;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Runs the message loop for `ms`; returns the longest single message it ran. */
double pump (double ms)
{
    const auto end = Clock::now() + std::chrono::microseconds (static_cast<long long> (ms * 1000.0));
    double longest = 0.0;
    while (Clock::now() < end)
    {
        const auto step = Clock::now();
        if (juce::dispatchNextMessageOnSystemQueue (true))
            longest = std::max (longest, msSince (step));
        else
            juce::Thread::sleep (1);
    }
    return longest;
}

/** `source` repeated to `minutes`, written as a 22050 Hz mono WAV file. */
juce::File longTake (const juce::File& source, double minutes)
{
    const auto audio = tonescribe::testing::readStereo (source);
    double rate = 44100.0;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (source)))
        rate = reader->sampleRate;
    const int total = static_cast<int> (minutes * 60.0 * rate);
    juce::AudioBuffer<float> take (1, total);
    for (int at = 0; at < total; at += audio.getNumSamples())
        take.copyFrom (0, at, audio, 0, 0, std::min (audio.getNumSamples(), total - at));
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tonescribe-edit-benchmark.wav");
    tonescribe::testing::writeAudioFile (file, "wav", take, rate);
    return file;
}

struct Figures
{
    double median = 0.0, longest = 0.0;
};

template <typename Body>
Figures timeRepeated (int times, Body&& body)
{
    std::vector<double> ms;
    for (int i = 0; i < times; ++i)
    {
        const auto start = Clock::now();
        body (i);
        ms.push_back (msSince (start));
    }
    std::sort (ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms.back() };
}

void printRow (const char* what, const Figures& f)
{
    std::printf ("  %-34s %8.2f ms median %8.2f ms longest  (%.2f of a frame)\n", what, f.median, f.longest,
                 f.longest / kFrameMs);
}

/** A knob drag over the range, one step a frame; returns the longest the message thread was held. */
double dragKnob (tonescribe::TonescribeAudioProcessor& processor, juce::Slider& knob, bool waitEachStep, double& settleMs,
                 int& shown)
{
    const int startRevision = processor.getEditableNotes().getRevision();
    double longest = 0.0;
    for (double value = 0.05; value <= 0.951; value += 0.01)
    {
        const auto step = Clock::now();
        knob.setValue (value, juce::sendNotificationSync);
        if (waitEachStep)
            processor.finishPendingRebuilds();
        const double held = msSince (step);
        longest = std::max ({ longest, held, pump (std::max (0.0, kFrameMs - held)) });
    }
    const auto end = Clock::now();
    while (processor.isRebuilding())
        longest = std::max (longest, pump (1.0));
    longest = std::max (longest, pump (5.0));
    settleMs = msSince (end);
    shown = processor.getEditableNotes().getRevision() - startRevision;
    return longest;
}
} // namespace

int main (int argc, char** argv)
{
    juce::File source (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");
    double minutes = 30.0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc)
            minutes = std::atof (argv[++i]);
        else
            source = juce::File (juce::String::fromUTF8 (argv[i]));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    tonescribe::TonescribeAudioProcessor processor;
    processor.setUserMessageHandler ([] (const juce::String& title, const juce::String& text)
                                     { std::fprintf (stderr, "%s %s\n", title.toRawUTF8(), text.toRawUTF8()); });
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    processor.getSourceAudio().setBackgroundLoadSeconds (1.0e12);

    const auto take = longTake (source, minutes);
    if (! processor.getSourceAudio().loadAudioFile (take.getFullPathName()))
        return 1;
    while (processor.getState() == tonescribe::ProcessorState::Transcribing)
        pump (20.0);
    take.deleteFile();
    if (processor.getState() != tonescribe::ProcessorState::Transcribed)
        return 1;

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& view = dynamic_cast<tonescribe::TonescribeEditor&> (*editor).getMainView();
    view.timerCallback();
    pump (50.0);
    auto& notes = processor.getEditableNotes();
    const auto count = processor.getFinalNotes().size();
    std::printf ("A %.0f-minute take of %zu notes, on the message thread (a frame is %.0f ms):\n", minutes, count, kFrameMs);

    printRow ("one edit (delete a note)",
              timeRepeated (9,
                            [&] (int i)
                            {
                                notes.setSelection ({ count / 2 + static_cast<std::size_t> (i) });
                                notes.edit ("Delete notes", [] (const tonescribe::NoteList& n, const tonescribe::NoteSelection& s)
                                            { return tonescribe::deleteNotes (n, s); });
                            }));
    printRow ("one undo", timeRepeated (9, [&] (int) { processor.undo(); }));
    printRow ("one redo", timeRepeated (9, [&] (int) { processor.redo(); }));
    while (processor.undo())
    {
    }

    auto& viewport = view.getVisualization().viewport;
    viewport.setViewPositionProportionately (0.5, 0.0);
    printRow ("repaint of the whole window",
              timeRepeated (9, [&] (int) { editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }));
    auto& roll = view.getVisualization().region.pianoRoll;
    const auto visible =
        roll.getLocalArea (viewport.getViewedComponent(), viewport.getViewArea()).getIntersection (roll.getLocalBounds());
    notes.setSelection (tonescribe::selectAll (count));
    printRow ("repaint of the roll, all selected",
              timeRepeated (9, [&] (int) { roll.createComponentSnapshot (visible, true, 1.0f); }));
    notes.setSelection ({});

    auto& knob = view.getTranscriptionOptionsView().noteSensibility.getSlider();
    std::printf ("A drag of NOTE SENSIBILITY from 0.05 to 0.95 in 91 steps, one a frame:\n");
    double settle = 0.0;
    int shown = 0;
    const double waited = dragKnob (processor, knob, true, settle, shown);
    std::printf ("  %-34s %8.1f ms longest stall  (%.1f frames)\n", "each step rebuilt on the window's thread", waited,
                 waited / kFrameMs);
    knob.setValue (0.7, juce::sendNotificationSync);
    processor.finishPendingRebuilds();
    const double now = dragKnob (processor, knob, false, settle, shown);
    std::printf ("  %-34s %8.1f ms longest stall  (%.2f of a frame); %d results shown, the last %.0f ms after the drag\n",
                 "rebuilt on the job thread (now)", now, now / kFrameMs, shown, settle);
    std::printf ("  the longest stall is %.0f x shorter; the drag is %d undo step(s)\n", waited / std::max (now, 1e-3),
                 notes.canUndo() ? 1 : 0);
    editor.reset();
    return 0;
}
