#!/usr/bin/env bash
# Configures and builds everything into build/ (Release, no link-time optimisation).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TONESCRIBE_BUILD_DIR:-$repo/build}"
jobs="${TONESCRIBE_JOBS:-$(nproc)}"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"
