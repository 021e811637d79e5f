/*
 * Runs the command line tool's transcription for Python callers and turns the results into dicts,
 * NumPy arrays and bytes. Option lists go through the tool's own parser first, and a refusal
 * becomes a ValueError. The two transcribing functions then release the GIL, fetch a
 * FileTranscriber cached for the calling thread and run it; Python objects are touched only before
 * and after that stretch. Failures inside it are kept as text and come back in the result's
 * "error" entry. The note columns given out are those midiFileBytes() reads to build a MIDI file
 * again.
 */
#include "ModuleTranscription.h"

#include "tools/tonescribe_cli/CliArguments.h"
#include "tools/tonescribe_cli/FileTranscriber.h"

#include "notes/NoteVelocity.h"
#include "plugin/BufferResampler.h"
#include "plugin/MonoMix.h"
#include "transcription/TranscriptionEngine.h"

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

namespace py = pybind11;

namespace tonescribe::python
{
namespace
{
// The rate in Hz to which samples from Python are resampled before they reach transcribeSamples().
constexpr double kModelRate = 22050.0;
/** Stands for the input in the argument list given to the tool's parser, which wants one. */
const std::string kPlaceholderFile = "input";

/** The tool's request for `arguments`, or ValueError with its parser's message. */
cli::CliRequest requestFor (const std::vector<std::string>& arguments, const std::string& file = kPlaceholderFile)
{
    // The "--" ends the options, so a file name that begins with a dash, such as "-dash.wav", is
    // still read as a file.
    auto withFile = arguments;
    withFile.push_back ("--");
    withFile.push_back (file);
    const auto parsed = cli::parseArguments (withFile);
    if (! parsed.request)
        throw py::value_error (parsed.error);
    return *parsed.request;
}

// Callers catch std::bad_alloc ahead of this, so running out of memory is not reported as a
// failure to load the models.
std::string engineErrorText (const std::exception& error)
{
    return "cannot load the transcription models: " + userTextForEngineError (error);
}

// Copies the rows into one contiguous array of shape (rows, width). Each row must hold at least
// `width` floats, since that many are read from it unchecked. Row r starts at element r * width:
// with a width of 4, row 2 starts at element 8.
py::array_t<float> posteriorgramArray (const Posteriorgram& rows, std::size_t width)
{
    py::array_t<float> array ({ rows.size(), width });
    auto* data = array.mutable_data();
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::memcpy (data + r * width, rows[r].data(), width * sizeof (float));
    return array;
}

/** The notes' fields as columns; the bends only when they are written (pitch bend "single"), as
    the tool's note files have them. */
py::dict noteColumns (const std::vector<NoteEvent>& notes, bool withBends)
{
    const auto count = static_cast<py::ssize_t> (notes.size());
    py::array_t<double> starts (count), ends (count), amplitudes (count);
    py::array_t<std::int32_t> pitches (count), velocities (count);
    py::list bends;
    for (py::ssize_t i = 0; i < count; ++i)
    {
        const auto& note = notes[static_cast<std::size_t> (i)];
        starts.mutable_at (i) = note.timeBegin;
        ends.mutable_at (i) = note.timeEnd;
        pitches.mutable_at (i) = note.midiNote;
        // Derived from the amplitude for the caller to read; midiFileBytes() takes the amplitude
        // column back and does not read this one.
        velocities.mutable_at (i) = noteVelocity (note.amplitude);
        amplitudes.mutable_at (i) = note.amplitude;
        // Without bends the note still gets an array, of length 0, so that the list keeps one
        // entry per note. midiFileBytes() refuses columns of unequal length.
        py::array_t<std::int32_t> noteBends (withBends ? static_cast<py::ssize_t> (note.bendBins.size()) : 0);
        if (withBends && ! note.bendBins.empty())
            std::memcpy (noteBends.mutable_data(), note.bendBins.data(), note.bendBins.size() * sizeof (std::int32_t));
        bends.append (std::move (noteBends));
    }
    py::dict columns;
    columns["start"] = starts;
    columns["end"] = ends;
    columns["pitch"] = pitches;
    columns["velocity"] = velocities;
    columns["amplitude"] = amplitudes;
    columns["bends"] = bends;
    return columns;
}

// An empty optional becomes None. A rhythm that is present still carries its own "found" flag, so
// a caller has to look at both.
py::object rhythmDict (const std::optional<cli::FoundRhythm>& rhythm)
{
    if (! rhythm)
        return py::none();
    py::dict found;
    found["found"] = rhythm->found;
    found["confidence"] = rhythm->confidence;
    found["tempo"] = rhythm->tempoBpm;
    found["time_signature"] = py::make_tuple (rhythm->numerator, rhythm->denominator);
    found["bar_offset"] = rhythm->barOffsetSeconds;
    found["first_bar_line"] = rhythm->firstBarLineSeconds();
    return found;
}

/** Channels of a float32 array of (frames,) or (frames, channels), copied while the GIL is held. */
juce::AudioBuffer<float> bufferFromArray (const py::array_t<float, py::array::c_style | py::array::forcecast>& samples)
{
    // Checked before any shape is read, because asking a 0-dimensional array for shape (0) raises
    // an index error instead of this message.
    if (samples.ndim() != 1 && samples.ndim() != 2)
        throw py::value_error ("the samples must be an array of (frames,) or (frames, channels), not of " +
                               std::to_string (samples.ndim()) + " dimensions");
    const auto frames = samples.shape (0);
    const auto channels = samples.ndim() == 2 ? samples.shape (1) : py::ssize_t { 1 };
    // Also catches an array laid out the other way round: shape (2, 44100) counts as 44100
    // channels and is refused, not read as 2 frames.
    if (channels < 1 || channels > 64)
        throw py::value_error ("the samples must have 1 to 64 channels (one column each), not " + std::to_string (channels));
    // The buffer counts its samples in int, so this has to come before the narrowing cast below.
    if (frames > std::numeric_limits<int>::max())
        throw py::value_error ("too many samples for one transcription");
    juce::AudioBuffer<float> buffer (static_cast<int> (channels), static_cast<int> (frames));
    const float* data = samples.data();
    // The c_style flag guarantees row order, so a frame's channels lie side by side. In stereo,
    // channel 1 of frame 3 is data[3 * 2 + 1], element 7.
    for (py::ssize_t f = 0; f < frames; ++f)
        for (py::ssize_t c = 0; c < channels; ++c)
            buffer.setSample (static_cast<int> (c), static_cast<int> (f), data[f * channels + c]);
    return buffer;
}
/**
    This thread's transcriber for a request, made again only when the request changes: the tool
    keeps one per job, and loading the models costs more than transcribing a short file does.
    `key` names the request (its arguments and thread count).
*/
cli::FileTranscriber& transcriberFor (const std::vector<std::string>& key, const cli::CliRequest& request)
{
    struct Cached
    {
        std::vector<std::string> key;
        std::unique_ptr<cli::FileTranscriber> transcriber;
    };
    // One cache per thread, so no lock is needed although the GIL is released here. The returned
    // reference holds until the same thread asks with another key, and the transcriber stays in
    // memory until then or until the thread ends.
    thread_local Cached cached;
    if (! cached.transcriber || cached.key != key)
    {
        // The old transcriber goes first, so two are not held at once. If the constructor then
        // throws, the pointer stays null and the next call tries again, even with the key that is
        // still stored.
        cached.transcriber.reset();
        cached.transcriber = std::make_unique<cli::FileTranscriber> (request);
        cached.key = key;
    }
    return *cached.transcriber;
}

// The thread count is set on the request after parsing, so the arguments alone would not tell two
// requests apart. {"--tempo", "90"} with 4 threads gives {"--tempo", "90", "threads=4"}. The
// comparison is literal: the same options in another order count as a new request and cost a
// reload.
std::vector<std::string> keyFor (std::vector<std::string> arguments, int networkThreads)
{
    arguments.push_back ("threads=" + std::to_string (networkThreads));
    return arguments;
}
} // namespace

void checkArguments (const std::vector<std::string>& arguments)
{
    // The request itself is dropped; only the ValueError for a refused list matters.
    requestFor (arguments);
}

py::dict toolDefaults()
{
    // Read from a default-constructed request, so a default changed there shows up here. Stored
    // indices are turned into the names the options take: root 3 is the fourth name counted from
    // A, which is C.
    const cli::CliRequest defaults;
    py::dict values;
    values["note_sensibility"] = defaults.noteSensibility;
    values["split_sensibility"] = defaults.splitSensibility;
    values["min_note_ms"] = defaults.minNoteDurationMs;
    values["pitch_bend"] = defaults.pitchBendMode == 1 ? "single" : "none";
    values["network"] = NETWORK_ENGINE_NAMES[static_cast<std::size_t> (defaults.networkEngine)];
    values["lowest_note"] = defaults.lowestNote;
    values["highest_note"] = defaults.highestNote;
    values["key"] = ROOT_NAMES[static_cast<std::size_t> (defaults.keyRoot)];
    values["scale"] = SCALE_NAMES[static_cast<std::size_t> (defaults.scaleKind)];
    values["snap"] = SNAP_MODE_NAMES[static_cast<std::size_t> (defaults.snapMode)];
    values["tempo"] = defaults.tempoBpm;
    // None because the request holds no value for it by default; "bar_offset" below is None for
    // the same reason.
    values["time_signature"] = py::none();
    values["time_division"] = TIME_DIVISION_NAMES[static_cast<std::size_t> (defaults.timeDivisionIndex)];
    values["force"] = defaults.quantizeForce;
    values["bar_offset"] = py::none();
    return values;
}

py::dict transcribeSource (const py::object& source, double sampleRate, const std::vector<std::string>& arguments,
                           int networkThreads, bool keepPosteriorgrams)
{
    auto request = requestFor (arguments);
    request.networkThreads = networkThreads;
    // Anything that is not a NumPy array is taken for a path. A plain list of numbers therefore
    // ends in the TypeError of os.fsencode.
    const bool fromPath = ! py::isinstance<py::array> (source);
    std::string path;
    juce::AudioBuffer<float> channels;
    if (fromPath)
        // The name's bytes, as the tool takes them from its command line: also a name that is not UTF-8.
        path = py::cast<std::string> (py::module_::import ("os").attr ("fsencode") (source));
    else
    {
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (! (sampleRate > 0.0 && sampleRate <= 1.0e6))
            throw py::value_error ("samples need their sample_rate in Hz (above 0, at most 1000000)");
        // The cast converts other number types and layouts to float32 in row order. The samples
        // are copied out while the GIL is held, so the caller's array is not read once it is
        // released.
        channels = bufferFromArray (source.cast<py::array_t<float, py::array::c_style | py::array::forcecast>>());
    }

    std::optional<cli::PreparedFile> prepared;
    std::string loadError;
    std::vector<std::string> warnings;
    // Kept beyond the block below, because the MIDI data and the posteriorgrams are read from the
    // transcriber afterwards. It points into this thread's cache, which nothing replaces before
    // the function returns.
    cli::FileTranscriber* transcriber = nullptr;
    {
        // No Python object may be touched until this scope ends, which is why failures are stored
        // as plain text here.
        py::gil_scoped_release released;
        try
        {
            transcriber = &transcriberFor (keyFor (arguments, networkThreads), request);
            // Set on each call, since the flag is not part of the key and a cached transcriber may
            // still have the last call's setting.
            transcriber->keepPosteriorgrams (keepPosteriorgrams);
            const auto noStage = [] (const std::string&) {};
            if (fromPath)
                prepared = transcriber->transcribeInput (path, noStage);
            else
            {
                // As the file readers treat a file's samples: mended, mixed to mono, resampled.
                if (const auto mended = mendSamples (channels); mended > 0)
                    warnings.push_back (std::to_string (mended) +
                                        " samples that were not finite or far beyond full scale were replaced");
                const auto mono = mixToMono (channels);
                // Frees the copy with all channels before the resampler allocates its output,
                // which lowers the peak memory of a long recording.
                channels = juce::AudioBuffer<float>();
                juce::AudioBuffer<float> downsampled;
                resampleBuffer (mono, downsampled, sampleRate, kModelRate);
                prepared = transcriber->transcribeSamples (std::move (downsampled), noStage);
            }
        }
        catch (const std::bad_alloc&)
        {
            // std::bad_alloc derives from std::exception, so this handler has to stand before the
            // general one.
            loadError = "not enough memory for this transcription";
        }
        catch (const std::exception& error)
        {
            loadError = engineErrorText (error);
        }
    }

    py::dict result;
    // After an exception `prepared` is empty, so the text stored above stands. Otherwise an early
    // failure comes before an error of the transcription itself.
    std::string error = loadError;
    if (prepared && prepared->failedEarly)
        error = prepared->failedEarly->error;
    else if (prepared && ! prepared->transcriptionError.empty())
        error = prepared->transcriptionError;
    result["error"] = error;
    // On failure the dict holds "error" and nothing else. The return also protects the code below:
    // without an error, `prepared` is set.
    if (! error.empty())
        return result;

    for (const auto& warning : prepared->outcome.warnings)
        warnings.push_back (warning);
    result["notes"] = noteColumns (prepared->notes, request.pitchBendMode == 1);
    result["duration"] = prepared->duration;
    result["tempo"] = prepared->tempoBpm;
    result["tempo_found"] = prepared->tempoFound;
    // Whether there is a grid is told by this value: without it, both the time signature and the
    // bar offset are None.
    const auto& start = prepared->recordingStart;
    result["time_signature"] =
        start ? py::object (py::make_tuple (start->timeSignature->first, start->timeSignature->second)) : py::object (py::none());
    // The offset as given or found, not as recomputed from the position: to_midi() is given it back.
    const double barOffset = prepared->rhythm ? prepared->rhythm->barOffsetSeconds : request.barOffsetSeconds.value_or (0.0);
    result["bar_offset"] = start ? py::object (py::float_ (barOffset)) : py::object (py::none());
    result["rhythm"] = rhythmDict (prepared->rhythm);
    result["warnings"] = warnings;
    result["incomplete"] = prepared->outcome.incomplete;
    result["midi"] = [&]
    {
        // `data` has to live until py::bytes has copied it, and building the bytes needs the GIL,
        // which is held again here.
        const auto data = transcriber->midiFileData (*prepared);
        return py::bytes (static_cast<const char*> (data.getData()), data.getSize());
    }();
    if (keepPosteriorgrams)
    {
        // These are the results of the transcriber's latest run, so they have to be copied out
        // before this thread transcribes anything else.
        const auto& engine = transcriber->lastTranscription();
        result["contour"] = posteriorgramArray (engine.contourPosteriorgram(), kContourBins);
        result["note"] = posteriorgramArray (engine.notePosteriorgram(), kNoteBins);
        result["onset"] = posteriorgramArray (engine.onsetPosteriorgram(), kNoteBins);
    }
    return result;
}

py::dict transcribeToFolder (const std::string& path, const std::string& outputFolder, const std::string& subfolder,
                             const std::vector<std::string>& arguments, int networkThreads)
{
    auto withOutput = arguments;
    withOutput.push_back ("--out");
    withOutput.push_back (outputFolder);
    // The real path takes the place of the placeholder, so the parser sees the same list as on the
    // tool's command line.
    auto request = requestFor (withOutput, path);
    request.networkThreads = networkThreads;

    // A plain C++ value declared outside the block, so that the handlers can fill in the error
    // without the GIL and the dict can be built once it is held again.
    cli::FileOutcome outcome;
    {
        py::gil_scoped_release released;
        try
        {
            // The key includes the output folder but not the path. Files bound for one folder
            // share a transcriber, built from the first one's request, and each path is handed
            // over in the call below; another folder means a new transcriber.
            auto& transcriber = transcriberFor (keyFor (withOutput, networkThreads), request);
            // Each call is a run of its own: an output written by an earlier one may be written again.
            transcriber.forgetOutputsWritten();
            outcome = transcriber.transcribeFile (
                path, [] (const std::string&) {}, subfolder);
        }
        catch (const std::bad_alloc&)
        {
            outcome.error = "not enough memory for this transcription";
        }
        catch (const std::exception& error)
        {
            outcome.error = engineErrorText (error);
        }
    }
    // Unlike transcribeSource(), this fills in each entry whether the file succeeded or not.
    py::dict result;
    result["succeeded"] = outcome.succeeded;
    result["error"] = outcome.error;
    result["warnings"] = outcome.warnings;
    result["incomplete"] = outcome.incomplete;
    result["written"] = outcome.writtenFiles;
    result["notes"] = outcome.notes.size();
    return result;
}

py::bytes midiFileBytes (const py::dict& columns, const std::vector<std::string>& arguments)
{
    // Supplies only the tempo, the grid position and the pitch bend mode. The notes are written
    // from the columns, so options such as the note range are not applied again.
    const auto request = requestFor (arguments);
    // A missing column raises KeyError here, and NumPy arrays and plain lists are both accepted.
    const auto starts = columns["start"].cast<std::vector<double>>();
    const auto ends = columns["end"].cast<std::vector<double>>();
    const auto pitches = columns["pitch"].cast<std::vector<std::int32_t>>();
    const auto amplitudes = columns["amplitude"].cast<std::vector<double>>();
    const auto bends = columns["bends"].cast<std::vector<std::vector<std::int32_t>>>();
    const auto count = starts.size();
    // Has to come before the loop, which reads all the columns with one index.
    if (ends.size() != count || pitches.size() != count || amplitudes.size() != count || bends.size() != count)
        throw py::value_error ("every note needs a start, an end, a pitch, a velocity and its bends");

    std::vector<NoteEvent> notes (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (pitches[i] < 0 || pitches[i] > 127)
            throw py::value_error ("note " + std::to_string (i) + ": the pitch " + std::to_string (pitches[i]) +
                                   " is not a MIDI note from 0 to 127");
        // The negated form also refuses NaN. A note of no length, with start equal to end, passes.
        if (! (starts[i] >= 0.0 && ends[i] >= starts[i]))
            throw py::value_error ("note " + std::to_string (i) + ": it needs 0 <= start <= end (in seconds)");
        notes[i].timeBegin = starts[i];
        notes[i].timeEnd = ends[i];
        notes[i].midiNote = pitches[i];
        notes[i].amplitude = amplitudes[i];
        notes[i].bendBins = bends[i];
    }
    juce::MemoryBlock data;
    {
        // The notes are C++ copies by now, so no Python object is needed here. An exception is not
        // caught as in the transcribing functions: the GIL is taken back as the scope unwinds, and
        // pybind11 raises it in Python.
        py::gil_scoped_release released;
        data = MidiFileExporter().midiFileData (notes, cli::hostPositionForRequest (request), request.tempoBpm,
                                                request.pitchBendMode);
    }
    return py::bytes (static_cast<const char*> (data.getData()), data.getSize());
}
} // namespace tonescribe::python
