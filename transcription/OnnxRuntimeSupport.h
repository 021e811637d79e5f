#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <memory>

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
    A session over the model bytes made with makeSingleThreadSessionOptions(), shared by every caller
    in the process that asks for the same bytes while one of them still holds it: its runs are
    thread-safe, and creating a session costs about as much as a second of audio through the model,
    and that for every plug-in instance a host creates. Throws Ort::Exception for bytes that are no
    model. Any thread.
*/
std::shared_ptr<Ort::Session> sharedSingleThreadSession (const void* modelData, std::size_t modelSize);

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
