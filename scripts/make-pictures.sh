#!/usr/bin/env bash
# Builds, then runs the tests that picture the plug-in window (in-process and through the
# headless host) under a virtual display. The pictures land in <build>/pictures; the README's
# screenshot, docs/screenshot-transcribed.png, is the window in the Transcribed state, zoomed in
# to about a bar, with a few notes selected and moved.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TONESCRIBE_BUILD_DIR:-$repo/build}"

"$repo/scripts/build.sh"
cd "$build"
export ORT_DISABLE_TELEMETRY=1
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -R 'HostedEditor\.ShowsEachStateOnTheScreen|EditorTest\.(AllFourStatesArePictured|PromptInvites|NotesAreDrawn|BeatGrid)|ZoomTest\.(TheWindowScales|Transcribing|CtrlWheelZooms|OverviewBox)|NoteEditingTest\.AnEditedTakeZoomedInIsPictured'
mkdir -p "$repo/docs"
cp "$build/pictures/edited-zoomed.png" "$repo/docs/screenshot-transcribed.png"
echo "pictures: $build/pictures; README screenshot: docs/screenshot-transcribed.png"
