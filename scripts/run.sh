#!/usr/bin/env bash
# Set-up, build, then the main job: transcribe the bundled example (examples/example.ogg) with
# the command-line tool, print the notes found and where the MIDI file is.
#   --host-demo   afterwards, also load the built plug-in into the headless host and run its demo
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TONESCRIBE_BUILD_DIR:-$repo/build}"

host_demo=0
host_arguments=()
for argument in "$@"; do
    if [[ "$argument" == "--host-demo" ]]; then
        host_demo=1
    else
        host_arguments+=("$argument")
    fi
done

"$repo/scripts/setup.sh"
"$repo/scripts/build.sh"

example="$repo/examples/example.ogg"
output="$build/example-output"
shown=40
echo "Transcribing $example"
report="$("$build/tools/tonescribe_cli/tonescribe" transcribe "$example" --out "$output" --list)"
# The first line names the files written; then the table's heading and one row per note.
mapfile -t lines <<< "$report"
total=$((${#lines[@]} - 2))
printf '%s\n' "${lines[@]:1:$((shown + 1))}"
if (( total > shown )); then
    echo "    ... and $((total - shown)) more"
fi
noun=notes; (( total == 1 )) && noun=note
echo "$total $noun; MIDI file: $output/example_TSTranscription.mid"

if (( host_demo )); then
    bundle="$build/plugin/Tonescribe_artefacts/Release/VST3/Tonescribe.vst3"
    xvfb-run -a "$build/tools/headless_host/tonescribe-host" demo "$bundle" "${host_arguments[@]}"
fi
