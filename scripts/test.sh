#!/usr/bin/env bash
# Set-up, build, and every test (C++ and Python) under ctest, with a virtual display.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TONESCRIBE_BUILD_DIR:-$repo/build}"

"$repo/scripts/setup.sh" --tests --windows
"$repo/scripts/build.sh"

cd "$build"
# ONNX Runtime must not write telemetry files under the user's home.
export ORT_DISABLE_TELEMETRY=1
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure --timeout 600 -j "${TONESCRIBE_TEST_JOBS:-$(nproc)}" "$@"

# Hosts also run the plug-in without any display (render servers, batch hosts): the hosted
# tests once more with none.
if [ "$#" -eq 0 ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY \
        ctest --output-on-failure --timeout 600 -j "${TONESCRIBE_TEST_JOBS:-$(nproc)}" -L host
fi
