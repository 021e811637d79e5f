// The beat tracker over real transcriptions: for each WAV file given, the engine's posteriorgrams,
// then analyseBeats() on them. Prints one JSON object a line: what the tracker found (tempo,
// meter, bar offset, confidence, beats, downbeats), the raw note starts (for the quantization
// figure of rhythm_benchmark.py), and the seconds of the transcription and of the tracker (best
// of five), so that the tracker's cost is a share of the transcription (on one thread) measured in the
// same run.
//     tonescribe_rhythm_benchmark FILE.wav...
#include "notes/BeatTracker.h"
#include "plugin/AudioFileIO.h"
#include "transcription/TranscriptionEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
double secondsOf (const auto& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

std::string list (const std::vector<double>& values)
{
    std::string text = "[";
    char number[32];
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        std::snprintf (number, sizeof (number), "%s%.4f", i == 0 ? "" : ",", values[i]);
        text += number;
    }
    return text + "]";
}
} // namespace

int main (int argc, char** argv)
{
    tonescribe::TranscriptionEngine engine;
    tonescribe::TranscriptionOptions options;
    // One network thread: the transcription's cost in processor time, which the tracker's is a share of.
    options.networkThreads = 1;
    engine.setOptions (options);
    for (int i = 1; i < argc; ++i)
    {
        juce::AudioBuffer<float> audio;
        double sourceRate = 0.0;
        const auto read =
            tonescribe::readAudioFileAsMono (juce::String (argv[i]), tonescribe::kModelSampleRate, audio, sourceRate);
        if (! read.usable() || audio.getNumSamples() < tonescribe::kModelSampleRate)
        {
            std::printf ("{\"file\":\"%s\",\"error\":\"unreadable\"}\n", argv[i]);
            continue;
        }
        const double transcribeSeconds = secondsOf ([&] { engine.transcribe (audio.getReadPointer (0), audio.getNumSamples()); });
        tonescribe::BeatAnalysis analysis;
        double trackSeconds = 1.0e300;
        for (int run = 0; run < 5; ++run)
            trackSeconds = std::min (
                trackSeconds,
                secondsOf ([&]
                           { analysis = tonescribe::analyseBeats (engine.onsetPosteriorgram(), engine.notePosteriorgram()); }));
        std::vector<double> starts;
        for (const auto& note : engine.noteEvents())
            starts.push_back (note.timeBegin);
        std::printf ("{\"file\":\"%s\",\"found\":%s,\"tempo\":%.4f,\"numerator\":%d,\"denominator\":%d,\"barOffset\":%.4f,"
                     "\"confidence\":%.3f,\"audioSeconds\":%.3f,\"transcribeSeconds\":%.4f,\"trackSeconds\":%.6f,"
                     "\"beats\":%s,\"downbeats\":%s,\"noteStarts\":%s}\n",
                     argv[i], analysis.found ? "true" : "false", analysis.tempoBpm, analysis.numerator, analysis.denominator,
                     analysis.barOffsetSeconds, analysis.confidence, audio.getNumSamples() / 22050.0, transcribeSeconds,
                     trackSeconds, list (analysis.beatTimes).c_str(), list (analysis.downbeatTimes).c_str(),
                     list (starts).c_str());
        std::fflush (stdout);
    }
    return 0;
}
