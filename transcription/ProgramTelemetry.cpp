/*
 * Sets one environment variable of this process to 1, leaving any value already present, even 0,
 * untouched.
 */
#include "ProgramTelemetry.h"

#include <cstdlib>

namespace tonescribe
{
void switchRuntimeTelemetryOffAtProgramStart()
{
    if (std::getenv ("ORT_DISABLE_TELEMETRY") != nullptr)
        return;
#if defined(_WIN32)
    _putenv_s ("ORT_DISABLE_TELEMETRY", "1");
#else
    setenv ("ORT_DISABLE_TELEMETRY", "1", 0);
#endif
}
} // namespace tonescribe
