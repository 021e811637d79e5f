#!/usr/bin/env bash
# Runs every libFuzzer target of fuzz/ for a given time each, from the AddressSanitizer build
# that scripts/sanitize.sh makes (built here when missing). Seeds are made afresh; the corpus
# each run grows is kept in <build>/fuzz-corpus/<target>, crashes go to <build>/fuzz-crashes.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target name filter]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TONESCRIBE_ASAN_BUILD_DIR:-$repo/build-asan}"
seconds="${1:-60}"
filter="${2:-}"
jobs="${TONESCRIBE_JOBS:-$(nproc)}"

# Only the fuzz targets and what they link are built, when the build folder is new.
TONESCRIBE_ASAN_BUILD_DIR="$build" TONESCRIBE_SANITIZE_BUILD_ONLY=1 TONESCRIBE_SANITIZE_TARGET=tonescribe_fuzzers \
    TONESCRIBE_JOBS="$jobs" "$repo/scripts/sanitize.sh" asan >/dev/null

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/fuzz/tonescribe_fuzz_seeds" "$seeds"
mkdir -p "$seeds/mp3"
cp "$repo"/tests/fixtures/audio/*.mp3 "$seeds/mp3/"

# The runtime is a shared library here (see sanitize.sh); libFuzzer's own start-up code runs first.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$repo/scripts/sanitizer-suppressions/ubsan.txt"
export LSAN_OPTIONS="suppressions=$repo/scripts/sanitizer-suppressions/lsan.txt:print_suppressions=0"
mkdir -p "$build/fuzz-crashes"
status=0
for target in load_wav load_aiff load_flac load_ogg load_mp3 model_json note_pipeline project_state; do
    [[ -n "$filter" && "$target" != *"$filter"* ]] && continue
    case "$target" in
        load_*) seed="$seeds/${target#load_}" ;;
        model_json) seed="$seeds/json" ;;
        note_pipeline) seed="$seeds/notes" ;;
        project_state) seed="$seeds/state" ;;
    esac
    corpus="$build/fuzz-corpus/$target"
    mkdir -p "$corpus"
    log="$build/fuzz-crashes/$target.log"
    set +e
    # Inputs that once failed are seeds too: each run starts by passing them again.
    regressions="$build/fuzz-regressions/$target"
    rm -rf "$regressions"
    mkdir -p "$regressions"
    cp "$repo"/fuzz/regressions/"$target"-* "$regressions/" 2>/dev/null || true
    "$build/fuzz/tonescribe_fuzz_$target" "$corpus" "$seed" "$regressions" -max_total_time="$seconds" -max_len=65536 \
        -rss_limit_mb=6144 -timeout=20 -artifact_prefix="$build/fuzz-crashes/$target-" -print_final_stats=1 >"$log" 2>&1
    code=$?
    set -e
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    if [[ $code -ne 0 ]]; then
        status=1
        echo "fuzz.sh: $target FOUND A CRASH after $runs runs ($rate/s): see $log"
        grep -m3 -E 'ERROR|SUMMARY|runtime error' "$log" || true
    else
        echo "fuzz.sh: $target clean: $runs runs in ${seconds} s ($rate/s)"
    fi
done
exit $status
