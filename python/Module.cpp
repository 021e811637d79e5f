// The native part of the tonescribe Python package: the tool's transcription, note files and
// MIDI export, bound with pybind11. The package's Python code (tonescribe/__init__.py) gives
// them their documented signatures.
#include "ModuleTranscription.h"

#include "plugin/AudioFilePaths.h"
#include "tools/tonescribe_cli/FileTranscriber.h"
#include "tools/tonescribe_cli/InputFiles.h"

#include "transcription/OnnxRuntimeSupport.h"

#include <pybind11/stl.h>

namespace py = pybind11;

// The module name has to match the extension's file name and the name Python imports, because the
// macro builds the init function Python looks for out of it. The functions are called with the GIL
// held, and the long-running ones release it themselves.
PYBIND11_MODULE (_tonescribe, module)
{
    module.doc() = "Tonescribe's transcription engine (the native part of the tonescribe package).";
    // The version is a macro, fixed when the module is compiled.
    module.def (
        "version", [] { return std::string (TONESCRIBE_VERSION); }, "The version of Tonescribe, such as \"0.1.0\".");
    // Asks the loaded library at run time, so the answer follows the library in use and not the
    // headers this module was built with.
    module.def (
        "onnxruntime_version", [] { return std::string (OrtGetApiBase()->GetVersionString()); },
        "The release of the ONNX Runtime library in use.");
    // Bound without a call guard that releases the GIL: the function reads `source` and builds its
    // dict with the GIL held, and lets go of it only around the work in between.
    module.def ("transcribe_source", &tonescribe::python::transcribeSource, py::arg ("source"), py::arg ("sample_rate"),
                py::arg ("arguments"), py::arg ("network_threads"), py::arg ("posteriorgrams"));
    module.def ("transcribe_to_folder", &tonescribe::python::transcribeToFolder, py::arg ("path"), py::arg ("output_folder"),
                py::arg ("subfolder"), py::arg ("arguments"), py::arg ("network_threads"));
    module.def ("midi_file_bytes", &tonescribe::python::midiFileBytes, py::arg ("columns"), py::arg ("arguments"));
    module.def (
        "expand_inputs",
        [] (const std::vector<std::string>& arguments, bool recursive)
        {
            py::list inputs;
            for (const auto& input : tonescribe::cli::expandInputs (arguments, recursive))
                inputs.append (py::make_tuple (input.argument, input.files, input.subfolders, input.error));
            return inputs;
        },
        py::arg ("arguments"), py::arg ("recursive"),
        "The tool's expansion of FILE arguments: (argument, files, subfolders, error) for each.");
    module.def (
        "output_names",
        [] (const std::string& path)
        {
            // The MIDI name comes from the tool's own function, while the other two are put
            // together here: a base name of "song" gives "song.notes.json" and "song.notes.csv".
            const auto base = tonescribe::baseNameOfBytes (path);
            return py::make_tuple (tonescribe::cli::midiFileNameFor (path), base + ".notes.json", base + ".notes.csv");
        },
        py::arg ("path"), "The names of the tool's MIDI, JSON and CSV files for an input.");
    module.def ("output_folder_problem", &tonescribe::cli::outputFolderProblem, py::arg ("folder"));
    module.def ("tool_defaults", &tonescribe::python::toolDefaults);
    module.def ("check_arguments", &tonescribe::python::checkArguments, py::arg ("arguments"));
}
