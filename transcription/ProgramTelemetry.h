#pragma once

namespace tonescribe
{
/**
    For the programs that are wholly ours (the command-line tool, the Standalone application):
    switches ONNX Runtime's telemetry off for the whole process. The runtime starts its
    telemetry (an identifier and an event store under the user's home, uploads when it can) as
    its environment is created and offers no call that acts before that, only a variable of the
    process environment. Changing that environment races with any thread that reads it, so this
    must run first thing in main(), before any thread starts; plug-in code, which runs in a
    host's process, never calls it. A value the user has set is kept.
*/
void switchRuntimeTelemetryOffAtProgramStart();
} // namespace tonescribe
