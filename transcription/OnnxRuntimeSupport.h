#pragma once

#include <onnxruntime_cxx_api.h>

namespace tonescribe
{
/**
    The process-wide ONNX Runtime environment, created on first use. Telemetry is
    switched off before creation, so the runtime writes nothing under the user's home.
*/
Ort::Env& onnxRuntimeEnvironment();

/** Session options for one offline run: one intra-op and one inter-op thread, CPU only. */
Ort::SessionOptions makeSingleThreadSessionOptions();
} // namespace tonescribe
