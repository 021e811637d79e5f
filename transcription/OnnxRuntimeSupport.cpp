#include "OnnxRuntimeSupport.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#endif

namespace tonescribe
{
namespace
{
#if defined(_WIN32)
const OrtApi* loadRuntimeBesideThisModule()
{
    HMODULE self = nullptr;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                        reinterpret_cast<LPCWSTR> (&loadRuntimeBesideThisModule), &self);
    std::wstring path (MAX_PATH, L'\0');
    path.resize (GetModuleFileNameW (self, path.data(), static_cast<DWORD> (path.size())));
    const auto folder = path.substr (0, path.find_last_of (L"\\/") + 1);

    HMODULE runtime = LoadLibraryExW ((folder + L"onnxruntime.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (runtime == nullptr)
        runtime = LoadLibraryW (L"onnxruntime.dll");
    if (runtime == nullptr)
        throw Ort::Exception ("onnxruntime.dll was not found beside the module", ORT_FAIL);

    using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();
    // FARPROC is a generic function pointer: go through void* to the real signature.
    const auto getApiBase = reinterpret_cast<GetApiBase> (reinterpret_cast<void*> (GetProcAddress (runtime, "OrtGetApiBase")));
    const OrtApi* api = getApiBase != nullptr ? getApiBase()->GetApi (ORT_API_VERSION) : nullptr;
    if (api == nullptr)
        throw Ort::Exception ("onnxruntime.dll does not offer the expected API version", ORT_FAIL);
    return api;
}
#endif
} // namespace

void ensureOnnxRuntimeLoaded()
{
#if defined(_WIN32)
    static const OrtApi* api = loadRuntimeBesideThisModule();
    Ort::InitApi (api);
#endif
}

Ort::Env& onnxRuntimeEnvironment()
{
    ensureOnnxRuntimeLoaded();
    // Configured through the runtime's API alone: the process environment belongs to the host,
    // whose other threads may read it at any moment. Telemetry events stop as soon as the
    // environment exists; only errors are logged.
    static Ort::Env environment = []
    {
        Ort::Env env (ORT_LOGGING_LEVEL_ERROR, "Tonescribe");
        env.DisableTelemetryEvents();
        return env;
    }();
    return environment;
}

Ort::SessionOptions makeSingleThreadSessionOptions()
{
    ensureOnnxRuntimeLoaded();
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads (1);
    options.SetInterOpNumThreads (1);
    options.SetGraphOptimizationLevel (GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.DisableCpuMemArena();
    return options;
}
Ort::MemoryInfo makeCpuMemoryInfo()
{
    ensureOnnxRuntimeLoaded();
    return Ort::MemoryInfo::CreateCpu (OrtDeviceAllocator, OrtMemTypeDefault);
}
} // namespace tonescribe
