#include "OnnxRuntimeSupport.h"

#include <cstdlib>

namespace tonescribe
{
namespace
{
void disableTelemetryBeforeStart()
{
#if defined(_WIN32)
    _putenv_s ("ORT_DISABLE_TELEMETRY", "1");
#else
    setenv ("ORT_DISABLE_TELEMETRY", "1", 1);
#endif
}
} // namespace

Ort::Env& onnxRuntimeEnvironment()
{
    static Ort::Env environment = []
    {
        disableTelemetryBeforeStart();
        Ort::Env env (ORT_LOGGING_LEVEL_ERROR, "Tonescribe");
        env.DisableTelemetryEvents();
        return env;
    }();
    return environment;
}

Ort::SessionOptions makeSingleThreadSessionOptions()
{
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads (1);
    options.SetInterOpNumThreads (1);
    options.SetGraphOptimizationLevel (GraphOptimizationLevel::ORT_ENABLE_ALL);
    return options;
}
} // namespace tonescribe
