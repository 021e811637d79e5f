// Writes the fuzzers' seed corpora: one small valid file of each audio format, the compiled
// models' smallest JSON text, a few note-pipeline inputs and project states. Usage: tonescribe_fuzz_seeds <folder>
#include <juce_audio_formats/juce_audio_formats.h>

#include "notes/StateFormat.h"

#include <BinaryData.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
// Channel c carries a sine of 440 * (c + 1) Hz at half scale, so the two channels of a stereo seed
// differ: 440 Hz and 880 Hz.
juce::AudioBuffer<float> tone (int channels, int length, double rate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (
                c, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 440.0 * (c + 1) * i / rate)));
    return buffer;
}

bool writeAudio (juce::AudioFormat& format, const juce::File& file, int channels, int length, double rate, int bits)
{
    // A FileOutputStream opens an existing file at its end, so without this a second run would
    // append to the old seed.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    // The last argument is an index into the format's quality options. Ogg Vorbis gets 3; the
    // others get 0.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), rate, static_cast<unsigned int> (channels), bits, {}, format.getFormatName().startsWith ("Ogg") ? 3 : 0));
    if (writer == nullptr)
        return false;
    // Once created, the writer owns the stream and deletes it. Until then the unique_ptr keeps it,
    // so the early return above frees it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (tone (channels, length, rate), 0, length);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: tonescribe_fuzz_seeds <folder>\n", stderr);
        return 2;
    }
    // A relative folder is taken from the working directory; an absolute path is used as it is.
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    bool ok = true;

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Seed
    {
        juce::AudioFormat* format;
        const char* folder;
        const char* name;
        int channels, length, bits;
        double rate;
    };
    const Seed seeds[] = {
        { &wav, "wav", "mono16.wav", 1, 300, 16, 8000.0 },       { &wav, "wav", "stereo24.wav", 2, 200, 24, 44100.0 },
        { &wav, "wav", "float32.wav", 1, 200, 32, 22050.0 },     { &aiff, "aiff", "mono16.aiff", 1, 300, 16, 8000.0 },
        { &aiff, "aiff", "stereo24.aiff", 2, 200, 24, 48000.0 }, { &flac, "flac", "mono16.flac", 1, 600, 16, 8000.0 },
        { &flac, "flac", "stereo24.flac", 2, 400, 24, 44100.0 }, { &ogg, "ogg", "stereo.ogg", 2, 2000, 16, 44100.0 }
    };
    for (const auto& seed : seeds)
    {
        const auto folder = root.getChildFile (seed.folder);
        folder.createDirectory();
        // The call stands to the left of && so that it runs even after an earlier failure. One
        // failed seed does not stop the others, but the exit code still reports it.
        ok = writeAudio (*seed.format, folder.getChildFile (seed.name), seed.channels, seed.length, seed.rate, seed.bits) && ok;
    }

    // The MP3 seeds are the test fixtures, copied by the script; the JSON seed is the smallest model.
    const auto json = root.getChildFile ("json");
    json.createDirectory();
    juce::MemoryBlock model;
    // The JSON fuzzer picks the model by the first byte modulo 4: 3 selects SecondOnsetModel,
    // which this text belongs to. The length of 1 leaves out the string's closing zero.
    model.append ("\x03", 1);
    model.append (BinaryData::cnn_onset_2_model_json, static_cast<size_t> (BinaryData::cnn_onset_2_model_jsonSize));
    ok = json.getChildFile ("second_onset.json").replaceWithData (model.getData(), model.getSize()) && ok;
    // Here the first byte is 1, for NoteModel, with an empty layer list. The hex escape ends at
    // the brace; a hex digit right after it would be read as part of the escape.
    ok = json.getChildFile ("tiny.json").replaceWithText ("\x01{\"in_shape\":[null,null,264,1],\"layers\":[]}") && ok;

    const auto notes = root.getChildFile ("notes");
    notes.createDirectory();
    // The fixed seed makes every run write the same bytes.
    juce::Random random (5);
    for (int n = 0; n < 4; ++n)
    {
        // Sizes are 2000, 8000, 14000 and 20000 bytes, less than the frame counts below ask for.
        // With 80 frames the notes and onsets alone take 14080 bytes, so the contour is all zeros;
        // only the last seed, with 110 frames, reaches it, for about 600 values.
        juce::MemoryBlock bytes (static_cast<size_t> (2000 + 6000 * n));
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = static_cast<char> (random.nextInt (256));
        // Gives 20, 50, 80 and 110, all below the 400 the count is reduced by, so they come
        // through unchanged.
        bytes[0] = static_cast<char> (20 + 30 * n); // frame count, low byte
        bytes[1] = 0;
        ok = notes.getChildFile ("random" + juce::String (n) + ".bin").replaceWithData (bytes.getData(), bytes.getSize()) && ok;
    }
    // Project states: one without a take, one with a take, notes with bends and a little audio.
    const auto states = root.getChildFile ("state");
    states.createDirectory();
    tonescribe::ProjectState state;
    // Captures the state by reference and writes what it holds at the time of the call, so
    // bare.bin has to be written before the take is assigned.
    const auto writeState = [&] (const char* name)
    {
        const auto bytes = tonescribe::writeProjectState (state);
        return states.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    };
    ok = writeState ("bare.bin") && ok;
    tonescribe::SavedTake take;
    take.path = "/tmp/take.wav";
    take.fileName = "take";
    take.transcribed = true;
    take.recordingStart = tonescribe::HostPosition { 120.0, std::make_pair (3, 4), 0.0, 1.5, true };
    tonescribe::NoteEvent note;
    note.timeBegin = 0.5;
    note.timeEnd = 1.0;
    note.frameEnd = 43;
    note.midiNote = 60;
    note.amplitude = 0.5;
    note.bendBins = { 0, 1, 2, -1 };
    // The lists differ in length, two notes against one, so a reader that mixed them up would not
    // give back the same state.
    take.finalNotes = { note, note };
    take.rawNotes = { note };
    const std::uint8_t audio[] = { 'f', 'L', 'a', 'C', 0, 0, 0, 34 };
    take.audio = tonescribe::SavedAudio { 44100.0, 2, 1000, tonescribe::AudioCodec::flac16, audio, sizeof audio };
    // The take is copied here, so its fields have to be complete by now: later changes to it would
    // not reach the file.
    state.take = take;
    ok = writeState ("take.bin") && ok;
    return ok ? 0 : 1;
}
