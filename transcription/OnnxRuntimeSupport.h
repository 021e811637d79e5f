#pragma once

#include <onnxruntime_cxx_api.h>

namespace tonescribe
{
/**
    The process-wide ONNX Runtime environment, created on first use, logging errors only, with
    its telemetry events switched off through the runtime's API. It leaves the process
    environment alone (see switchRuntimeTelemetryOffAtProgramStart for our own programs).
*/
Ort::Env& onnxRuntimeEnvironment();

/** Session options for one offline run: one intra-op and one inter-op thread (parallel runs are the
    caller's, on WorkerPool), CPU only, no memory arena: tensors come from the environment's allocator,
    which gives large blocks back to the system when they are freed. */
Ort::SessionOptions makeSingleThreadSessionOptions();

/**
    Gives back to the system the tensor memory that runs freed and the allocator keeps for the next
    runs of the same shapes; call it when a transcription is over. Any thread.
*/
void releaseKeptTensorMemory() noexcept;

/** Description of plain CPU memory, for tensors over the caller's buffers. */
Ort::MemoryInfo makeCpuMemoryInfo();

/**
    Makes the runtime's API table available; every function above calls it first. On Windows
    the runtime's DLL is loaded from the folder of the module that holds this code (the
    plug-in's bundle or the tool's folder), since a host's DLL search would not look there;
    elsewhere the loader has already linked it. Throws Ort::Exception when it is missing.
*/
void ensureOnnxRuntimeLoaded();
} // namespace tonescribe
