#!/usr/bin/env bash
# Makes the data, trains, calibrates, exports the five model resources, regenerates the
# golden fixture, evaluates with the command-line tool and writes training/REPORT.md.
#
#   training/run_pipeline.sh            the full run (about 112 minutes on 14 cores)
#   training/run_pipeline.sh --smoke    a few steps on a few seconds of data, exported
#                                       into a scratch folder; the repository is untouched
#
# Environment: TONESCRIBE_BUILD_DIR (default build-train), TONESCRIBE_JOBS (processes
# for rendering and training, default 14), TONESCRIBE_TRAIN_MINUTES (default 80) and
# TONESCRIBE_CONTINUE_MINUTES (default 22; 0 for none) for the two training stages,
# TONESCRIBE_SEED (the training's random seed: initial weights and windows; default 5),
# TONESCRIBE_WORK (scratch folder, default training/work).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${TONESCRIBE_BUILD_DIR:-$repo/build-train}"
jobs="${TONESCRIBE_JOBS:-14}"
minutes="${TONESCRIBE_TRAIN_MINUTES:-80}"
continue_minutes="${TONESCRIBE_CONTINUE_MINUTES:-22}"
seed="${TONESCRIBE_SEED:-5}"
work="${TONESCRIBE_WORK:-$here/work}"
python=/usr/bin/python3
smoke=0
[[ "${1:-}" == "--smoke" ]] && smoke=1

export OMP_NUM_THREADS=1 PYTHONDONTWRITEBYTECODE=1
cd "$here"
mkdir -p "$work"
times="$work/pipeline_times.txt"
: > "$times"
stage() {
    local name="$1"
    shift
    local start=$SECONDS
    echo "== $name" >&2
    "$@"
    printf '%-12s %5d s\n' "$name" $((SECONDS - start)) | tee -a "$times" >&2
}

if [[ $smoke -eq 1 ]]; then
    tool="${TONESCRIBE_ORT_TOOL:?the smoke run needs TONESCRIBE_ORT_TOOL}"
    stage data $python make_dataset.py --out "$work/data" --train 2 --calibration 1 --validation 1 \
        --min-seconds 3 --max-seconds 4 --jobs 2
    stage train $python train.py --data "$work/data" --out "$work/run" --minutes 5 --max-steps 3 \
        --batch 2 --eval-batches 1
    stage calibrate $python calibrate.py --data "$work/data" --checkpoint "$work/run/checkpoint.pt" \
        --out "$work/run/calibrated.pt" --jobs 1
    mkdir -p "$work/resources"
    stage export $python export_models.py --tool "$tool" --checkpoint "$work/run/calibrated.pt" \
        --resources "$work/resources" --affine "$work/resources/feature_affine.json"
    exit 0
fi

stage build bash -c "cmake -S '$repo' -B '$build' -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null \
    && cmake --build '$build' -j4 --target ort_convert tonescribe >/dev/null"
tool="$build/tools/ort_convert/ort_convert"
cli="$build/tools/tonescribe_cli/tonescribe"

stage data $python make_dataset.py --out "$work/data" --train 3600 --calibration 90 --validation 150 --jobs "$jobs"
stage train $python train.py --data "$work/data" --out "$work/run" --minutes "$minutes" --processes "$jobs" \
    --seed "$seed" --batch 6 --lr 3e-3 --eval-minutes 5 --eval-batches 6
if [[ "$continue_minutes" -gt 0 ]]; then
    # A warm restart at a lower rate; the first stage's checkpoint is kept beside it.
    cp "$work/run/checkpoint.pt" "$work/run/first_checkpoint.pt"
    stage continue $python train.py --data "$work/data" --out "$work/run" --minutes "$continue_minutes" \
        --processes "$jobs" --seed "$seed" --batch 6 --lr 6e-4 --eval-minutes 5 --eval-batches 6 --init "$work/run/first_checkpoint.pt"
fi
stage calibrate $python calibrate.py --data "$work/data" --checkpoint "$work/run/checkpoint.pt" \
    --out "$work/run/calibrated.pt" --jobs "$jobs"
stage export $python export_models.py --tool "$tool" --checkpoint "$work/run/calibrated.pt"
stage golden $python make_golden.py --tool "$tool"
# The tool embeds the resources: rebuild it on the new ones.
stage rebuild cmake --build "$build" -j4 --target tonescribe
stage evaluate $python evaluate.py --data "$work/data" --cli "$cli" --out "$work/eval" --jobs "$jobs"
cp "$work/run/log.csv" "$here/training_log.csv"
printf 'processes    %s (one thread each) for data, training, calibration and evaluation; machine of %s cores\n' \
    "$jobs" "$(getconf _NPROCESSORS_ONLN)" >> "$times"
stage report $python report.py --data "$work/data" --run "$work/run" --eval "$work/eval/results.json" \
    --checkpoint "$work/run/calibrated.pt" --times "$times"
