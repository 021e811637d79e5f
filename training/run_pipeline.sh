#!/usr/bin/env bash
# Makes the data, trains, calibrates, exports the five model resources, calibrates the int8
# engine's input ranges for them, regenerates the golden fixture, evaluates with the
# command-line tool and writes training/REPORT.md.
#
#   training/run_pipeline.sh            one session of the training run in training/run_state
#   training/run_pipeline.sh --smoke    a few steps on a few seconds of data, exported
#                                       into a scratch folder; the repository is untouched
#
# The training run spans sessions: training/run_state holds its state (weights, Adam's
# moments, averaged weights, step, seed) and its log; each session goes on from there for
# TONESCRIBE_TRAIN_MINUTES and then exports and measures the averaged weights. A new run
# (no state there) starts from the models in resources/. The committed models are
# measured beside them, with the tool as built before the export (eval_committed).
#
# Environment: TONESCRIBE_BUILD_DIR (default build-train), TONESCRIBE_JOBS (processes
# for rendering and training, default one a core less one, at most 12),
# TONESCRIBE_TRAIN_MINUTES (this session's training, default 60), TONESCRIBE_SEED (a new
# run's seed; default 5), TONESCRIBE_TOTAL_STEPS and TONESCRIBE_LR (a new run's length and
# peak rate; defaults 4800 and 6e-4), TONESCRIBE_TRAIN_PIECES (training pieces of the data,
# default 3600), TONESCRIBE_STATE (the run's folder, default
# training/run_state), TONESCRIBE_WORK (scratch folder, default training/work).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${TONESCRIBE_BUILD_DIR:-$repo/build-train}"
# One process a core, leaving one for the machine, at most 12 (84 windows split evenly).
cores="$(getconf _NPROCESSORS_ONLN)"
jobs="${TONESCRIBE_JOBS:-$(( cores > 13 ? 12 : (cores > 1 ? cores - 1 : 1) ))}"
minutes="${TONESCRIBE_TRAIN_MINUTES:-60}"
seed="${TONESCRIBE_SEED:-5}"
state="${TONESCRIBE_STATE:-$here/run_state}"
work="${TONESCRIBE_WORK:-$here/work}"
# The run's recipe (a state already there keeps the numbers it was begun with).
global_batch=84
total_steps="${TONESCRIBE_TOTAL_STEPS:-4800}"
peak_lr="${TONESCRIBE_LR:-6e-4}"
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
    stage data $python make_dataset.py --out "$work/data" --train 2 --calibration 1 --validation 1 --slices 1 \
        --min-seconds 3 --max-seconds 4 --jobs 2
    stage train $python train.py --data "$work/data" --out "$work/run" --minutes 5 --max-steps 3 \
        --global-batch 2 --eval-batches 1
    stage calibrate $python calibrate.py --data "$work/data" --checkpoint "$work/run/checkpoint.pt" \
        --out "$work/run/calibrated.pt" --jobs 1
    mkdir -p "$work/resources"
    stage export $python export_models.py --tool "$tool" --checkpoint "$work/run/calibrated.pt" \
        --resources "$work/resources" --affine "$work/resources/feature_affine.json"
    stage calibrate_int8 $python calibrate_int8.py --data "$work/data" --resources "$work/resources" \
        --affine "$work/resources/feature_affine.json" --threads 1
    exit 0
fi

# A finished run is not continued: its folder is moved away (git mv) to begin a new one.
if [[ -f "$state/state.pt" ]] && $python -c "import sys, torch
s = torch.load(sys.argv[1], map_location='cpu')
sys.exit(0 if s['step'] >= s['total_steps'] else 1)" "$state/state.pt"; then
    echo "run_pipeline: the run in $state has done all its steps; move that folder away to begin a new run" >&2
    exit 1
fi

stage build bash -c "cmake -S '$repo' -B '$build' -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null \
    && cmake --build '$build' -j4 --target ort_convert tonescribe >/dev/null"
tool="$build/tools/ort_convert/ort_convert"
cli="$build/tools/tonescribe_cli/tonescribe"

# The data are made again only when their recipe changed: the generator's code and arguments.
# No synthesised tracks: in paired runs they lowered onset F1 on the validation pieces. The
# expressive lines (sung, and bent) replace a share of the pieces at make_dataset's defaults,
# and the voice synthesiser plays half of the sung ones.
data_args=(--train "${TONESCRIBE_TRAIN_PIECES:-3600}" --calibration 90 --validation 150 --synth-share 0)
recipe="$(cat make_dataset.py tonescribe_data/*.py tonescribe_models/*.py | sha256sum | cut -d' ' -f1) ${data_args[*]}"
if [[ -f "$work/data/recipe.txt" && "$(cat "$work/data/recipe.txt")" == "$recipe" ]]; then
    echo "run_pipeline: the data in $work/data are of this recipe; not made again" >&2
else
    rm -f "$work/data/recipe.txt"
    stage data $python make_dataset.py --out "$work/data" "${data_args[@]}" --jobs "$jobs"
    echo "$recipe" > "$work/data/recipe.txt"
fi
# The tool as built embeds the committed models: measured on the same pieces.
cp "$cli" "$work/committed_tonescribe"
stage eval_committed $python evaluate.py --data "$work/data" --cli "$work/committed_tonescribe" \
    --out "$work/eval_committed" --jobs "$jobs" --no-grid
stage train $python train.py --data "$work/data" --out "$work/run" --state "$state" --minutes "$minutes" \
    --processes "$jobs" --seed "$seed" --global-batch "$global_batch" --total-steps "$total_steps" --lr "$peak_lr" \
    --init-resources "$repo/resources" --init-affine "$here/feature_affine.json" --eval-minutes 5 --eval-batches 6
cp "$state/log.csv" "$work/run/log.csv"
stage calibrate $python calibrate.py --data "$work/data" --checkpoint "$work/run/checkpoint.pt" \
    --out "$work/run/calibrated.pt" --jobs "$jobs"
stage export $python export_models.py --tool "$tool" --checkpoint "$work/run/calibrated.pt"
# The int8 engine's input ranges belong to the models just exported (the engine checks their hash).
stage calibrate_int8 $python calibrate_int8.py --data "$work/data"
stage golden $python make_golden.py --tool "$tool"
# The tool embeds the resources: rebuild it on the new ones.
stage rebuild cmake --build "$build" -j4 --target tonescribe
stage evaluate $python evaluate.py --data "$work/data" --cli "$cli" --out "$work/eval" --jobs "$jobs" --offset-grid
cp "$work/run/log.csv" "$here/training_log.csv"
printf 'processes    %s (one thread each) for data, training, calibration and evaluation; machine of %s cores\n' \
    "$jobs" "$(getconf _NPROCESSORS_ONLN)" >> "$times"
stage report $python report.py --data "$work/data" --run "$work/run" --eval "$work/eval/results.json" \
    --committed "$work/eval_committed/results.json" --checkpoint "$work/run/calibrated.pt" --times "$times"
