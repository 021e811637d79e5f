#!/usr/bin/env bash
# Sanitizer builds with Debian's clang, each in a build folder of its own:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer: every C++ test suite (the Ardour
#         scanner cannot load an instrumented bundle and is skipped), and the libFuzzer
#         targets of fuzz/, which scripts/fuzz.sh runs from the same build. The runtime is
#         linked as a shared library, so that the VST3 bundle and the host share one.
#   tsan  ThreadSanitizer: the suites whose tests cross threads (processor, host).
# Usage: scripts/sanitize.sh [asan|tsan|all] [extra ctest arguments...]
# Build folders: TONESCRIBE_ASAN_BUILD_DIR (build-asan), TONESCRIBE_TSAN_BUILD_DIR (build-tsan).
# TONESCRIBE_SANITIZE_BUILD_ONLY=1 skips the tests; TONESCRIBE_SANITIZE_TARGET builds one target only.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${TONESCRIBE_JOBS:-$(nproc)}"
test_jobs="${TONESCRIBE_TEST_JOBS:-$(nproc)}"
which="${1:-all}"
shift || true

export ORT_DISABLE_TELEMETRY=1
# Third-party code we do not build (X11, fontconfig, ONNX Runtime) keeps allocations for the
# life of the process; the suppressions name those libraries only.
export LSAN_OPTIONS="suppressions=$repo/scripts/sanitizer-suppressions/lsan.txt:print_suppressions=0"
# The allocation-counting test replaces the global operator new with malloc; libraries bound to
# the shared runtime's operator delete would otherwise be reported as mismatched.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:alloc_dealloc_mismatch=0"
# Index checks are recoverable only so that the suppressions file can name the one inside
# JUCE; every other finding still ends the test.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$repo/scripts/sanitizer-suppressions/ubsan.txt"
export TSAN_OPTIONS="suppressions=$repo/scripts/sanitizer-suppressions/tsan.txt:halt_on_error=0:second_deadlock_stack=1"

configure_and_build () {
    local build="$1" flags="$2" extra="$3" link="$2 ${4:-}"
    local start=$SECONDS
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link" \
        -DTONESCRIBE_BUILD_BENCHMARKS=OFF $extra >/dev/null
    cmake --build "$build" --parallel "$jobs" ${TONESCRIBE_SANITIZE_TARGET:+--target "$TONESCRIBE_SANITIZE_TARGET"}
    echo "sanitize.sh: built $build in $((SECONDS - start)) s"
}

run_tests () {
    local build="$1"; shift
    local start=$SECONDS
    (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --output-on-failure --timeout 1200 -j "$test_jobs" "$@")
    echo "sanitize.sh: tests of $build ran in $((SECONDS - start)) s"
}

if [[ "$which" == asan || "$which" == all ]]; then
    build="${TONESCRIBE_ASAN_BUILD_DIR:-$repo/build-asan}"
    configure_and_build "$build" \
        "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=bounds -fno-omit-frame-pointer -fsanitize=fuzzer-no-link -g1" \
        "-DTONESCRIBE_FUZZ=ON" \
        "-shared-libasan -Wl,-rpath,$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")"
    # The package tests check the release package (its run paths, hosts that load it), not code.
    [[ -n "${TONESCRIBE_SANITIZE_BUILD_ONLY:-}" ]] || run_tests "$build" -LE "training|package" -E ArdourScannerAcceptsTheBundle "$@"
fi

if [[ "$which" == tsan || "$which" == all ]]; then
    build="${TONESCRIBE_TSAN_BUILD_DIR:-$repo/build-tsan}"
    configure_and_build "$build" "-fsanitize=thread -fno-omit-frame-pointer -g1" \
        "-DTONESCRIBE_TEST_SUITES=processor;host" "--ld-path=$repo/scripts/sanitizer-ld.sh"
    # ThreadSanitizer's runtime owns operator new, so the allocation counter counts nothing here:
    # its own self-check is left to the other builds.
    [[ -n "${TONESCRIBE_SANITIZE_BUILD_ONLY:-}" ]] ||
        run_tests "$build" -L "processor|host" -E "ArdourScannerAcceptsTheBundle|RealTimeSafety.TheCounterSeesAllocations" "$@"
fi
