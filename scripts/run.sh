#!/usr/bin/env bash
# Set-up, build, then the main job: load the built plug-in into the headless host,
# record a generated test signal through it, load a generated file, and report.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TONESCRIBE_BUILD_DIR:-$repo/build}"

"$repo/scripts/setup.sh"
"$repo/scripts/build.sh"

bundle="$build/plugin/Tonescribe_artefacts/Release/VST3/Tonescribe.vst3"
xvfb-run -a "$build/tools/headless_host/tonescribe-host" demo "$bundle" "$@"
