#!/usr/bin/env bash
# The transformer-stack workload, ours and the peers' (ONNX shape inference, PyTorch on the meta
# device), in one run, printed as one table: microseconds per layer, each peer's ratio to ours, and
# instructions per layer where valgrind is present. Then a second table: the same stack read back
# from a file, ours (parse_graph, read_graph_file) against ONNX's (load + check + infer, and its text
# parser), with megabytes of text per second. Between them, ours built cold: the stack at L = 1000,
# 10000 and 100000 built once in a fresh process, beside the same build in a warm heap, with the
# page faults of the first build.
#
# Usage: bench/compare.sh [--layers N] [--repeats N] [--peer-instructions] [--no-instructions]
#                         [--no-eval | --eval-only] [--no-runner | --runner-only]
#                         [--no-python | --python-only]
#
#   --layers N           layers of the timed stacks (default 1000)
#   --repeats N          timed runs of each case; medians are reported (default 7)
#   --peer-instructions  count the peers' instructions too: the interpreter and the peer's import
#                        run under callgrind four times per case, about 3 minutes for each ONNX
#                        case and 10 for PyTorch's forward on this machine
#   --no-instructions    count no instructions at all
#   --no-eval            leave out the evaluator's comparison (below)
#   --eval-only          run the evaluator's comparison alone
#   --no-runner          leave out the case runner's comparison (below)
#   --runner-only        run the case runner's comparison alone
#   --no-python          leave out the Python package's comparison (below)
#   --python-only        run the Python package's comparison alone
#
# The case runner's comparison: the self-check program's whole run, its listing and a one-case run,
# each timed against a plain main running the same four case bodies (the floor), and the same three
# for GoogleTest, Catch2 and doctest running those bodies (bench/peers/four_cases.cpp); the table
# gives the median times, each runner's ratio to the floor and its peak resident set.
#
# The evaluator's comparison: one transformer block (width 512, batch 1 and 8, sequence 128 and
# 512) evaluated beside PyTorch eager (bench/peers/torch_eval.py) on the same inputs, on one
# thread and on every core (OpenBLAS's and PyTorch's threads alike), --repeats runs each; the
# table gives the median times, the evaluator against the block's matrix products alone by BLAS,
# its peak memory, the OpenBLAS kernels that ran and the largest differences of its outputs from
# PyTorch's. Where the environment sets OPENBLAS_CORETYPE or OPENBLAS_L2_SIZE, which can hold
# OpenBLAS to kernels older than the processor's, the comparison runs twice: as the environment
# has it, then with both unset for the benchmark's commands alone, as on a machine that sets
# neither.
#
# The Python package's comparison: the stack built through the package beside PyTorch on the meta
# device in the same interpreter (bench/python_workload.py), and the block (batch 1 and 8, sequence
# 128) evaluated through the package beside the same evaluation from C++ (bench/python_eval.py).
#
# The peers install from Debian packages if missing (bench/peers/install.sh); the Python ones run with
# /usr/bin/python3. Ours builds in the default build directory, configured if it is not yet.
# Without --peer-instructions the run takes about two minutes. Each instruction count (ours, or one
# peer case) runs under a time limit, ZEL_COMPARE_COUNT_SECONDS (default 900); a count that exceeds
# it prints as "-" and the table still comes out.
set -euo pipefail
shopt -s inherit_errexit

layers=1000
repeats=7
count_instructions=1
count_peers=0
run_workload=1
run_eval=1
run_runner=1
run_python=1
while [ $# -gt 0 ]; do
    case $1 in
        --layers) layers=$2; shift 2 ;;
        --repeats) repeats=$2; shift 2 ;;
        --peer-instructions) count_peers=1; shift ;;
        --no-instructions) count_instructions=0; shift ;;
        --no-eval) run_eval=0; shift ;;
        --eval-only) run_workload=0; run_runner=0; run_python=0; count_instructions=0; shift ;;
        --no-runner) run_runner=0; shift ;;
        --runner-only) run_workload=0; run_eval=0; run_python=0; count_instructions=0; shift ;;
        --no-python) run_python=0; shift ;;
        --python-only) run_workload=0; run_eval=0; run_runner=0; count_instructions=0; shift ;;
        *) sed -n '10,26p' "$0" >&2; exit 2 ;;
    esac
done
for number in "$layers" "$repeats"; do
    if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
        echo "$0: --layers and --repeats take a count of at least 1, not '$number'" >&2
        exit 2
    fi
done
if [ "$count_instructions" -eq 1 ] && ! command -v valgrind >/dev/null; then
    echo "$0: valgrind is not installed; instructions per layer are left out" >&2
    count_instructions=0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
peers=$root/bench/peers
build=$root/build
limit=${ZEL_COMPARE_COUNT_SECONDS:-900}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$peers/install.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset default >/dev/null
else
    # Peer runners installed since the last configure are found only by configuring again.
    cmake "$build" >/dev/null
fi
targets=(zel-codegen-bench)
[ "$run_workload" -eq 1 ] && targets+=(zel-codegen-cold-build)
[ "$run_eval" -eq 1 ] && targets+=(zel-eval-block)
[ "$count_instructions" -eq 1 ] && targets+=(zel-codegen-stack-once)
[ "$run_python" -eq 1 ] && targets+=(zel_python zel-eval-repeated)
cmake --build "$build" --target "${targets[@]}" >/dev/null

# The evaluator beside PyTorch: each case writes its inputs, runs PyTorch, runs ours on the same
# inputs and checks our outputs against PyTorch's.
# Each command runs under the environment changes given as arguments, as env takes them.
eval_comparison() {
    echo "timing the evaluator and PyTorch on the transformer block, $repeats runs each${*:+ (env $*)} ..." >&2
    local threads shape batch sequence case_dir
    : >"$work/eval.jsonl"
    for threads in $(printf '%s\n' 1 "$(nproc)" | sort -un); do
        for shape in 1:128 1:512 8:128 8:512; do
            batch=${shape%%:*} sequence=${shape#*:}
            case_dir=$work/block-$threads-$batch-$sequence
            mkdir -p "$case_dir"
            env "$@" OPENBLAS_NUM_THREADS="$threads" OMP_NUM_THREADS="$threads" /usr/bin/python3 \
                "$peers/torch_eval.py" run --batch "$batch" --sequence "$sequence" \
                --threads "$threads" --repeats "$repeats" --dir "$case_dir" >>"$work/eval.jsonl"
            env "$@" "$build/bin/zel-eval-block" --batch "$batch" --sequence "$sequence" \
                --threads "$threads" --repeats "$repeats" --dir "$case_dir" >>"$work/eval.jsonl"
            /usr/bin/python3 "$peers/torch_eval.py" check --dir "$case_dir" >>"$work/eval.jsonl"
            rm -rf "$case_dir"
        done
    done
    echo
    /usr/bin/python3 "$root/bench/eval_table.py" "$work/eval.jsonl"
}
# The evaluator's comparison as the environment has it and, where that holds OpenBLAS's kernels
# back, again without.
eval_comparisons() {
    local held=()
    [ -n "${OPENBLAS_CORETYPE+set}" ] && held+=("OPENBLAS_CORETYPE=$OPENBLAS_CORETYPE")
    [ -n "${OPENBLAS_L2_SIZE+set}" ] && held+=("OPENBLAS_L2_SIZE=$OPENBLAS_L2_SIZE")
    if [ "${#held[@]}" -eq 0 ]; then
        eval_comparison
        return
    fi
    echo
    echo "OpenBLAS as the environment sets it: ${held[*]}"
    eval_comparison
    echo
    echo "OpenBLAS with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset"
    eval_comparison -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE
}
# The case runner beside the peer runners, each against the plain floor.
runner_comparison() {
    echo "timing the case runner and its peers against a plain main ..." >&2
    "$build/bin/zel-codegen-bench" \
        --benchmark_filter='^(selfcheck_|peer_|four_sleeping_cases)' \
        --benchmark_format=json >"$work/runner.json" 2>/dev/null
    echo
    /usr/bin/python3 "$root/bench/runner_table.py" "$work/runner.json"
}
# The Python package: the stack built through it and the block evaluated through it, with the
# build's own Python.
python_comparison() {
    echo "timing the stack built from Python beside PyTorch, and the block evaluated from Python beside C++ ..." >&2
    local python
    python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
    echo
    PYTHONPATH=$build/python "$python" "$root/bench/python_workload.py" --layers "$layers" \
        --repeats "$repeats"
    echo
    PYTHONPATH=$build/python "$python" "$root/bench/python_eval.py" \
        --block-program "$build/bin/zel-eval-repeated" --repeats "$repeats"
}
if [ "$run_runner" -eq 1 ]; then
    runner_comparison
fi
if [ "$run_python" -eq 1 ]; then
    python_comparison
fi
if [ "$run_workload" -eq 0 ]; then
    if [ "$run_eval" -eq 1 ]; then
        eval_comparisons
    fi
    exit 0
fi

echo "timing ours and the peers at L = $layers, $repeats runs each ..." >&2
"$build/bin/zel-codegen-bench" \
    --benchmark_filter="^stack_(prebuilt_leaves|from_empty|rules_only)/L:$layers/" \
    --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$work/ours.json" 2>/dev/null
for peer in onnx torch; do
    /usr/bin/python3 "$peers/${peer}_workload.py" --layers "$layers" --repeats "$repeats" \
        >>"$work/peers.jsonl"
done

# Instructions per layer: the difference of two layer counts, so that start-up cancels.
: >"$work/instructions.tsv"
if [ "$count_instructions" -eq 1 ]; then
    echo "counting instructions under callgrind (each count at most ${limit} s) ..." >&2
    # <layers> [--rules-only]
    ours_count() {
        timeout "$limit" valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=/dev/null \
            "$build/bin/zel-codegen-stack-once" "$@" 2>&1 | grep -o 'Collected : [0-9]*' | cut -d' ' -f3
    }
    for variant in from_empty rules_only; do
        flag=()
        [ "$variant" = rules_only ] && flag=(--rules-only)
        if small=$(ours_count 100 "${flag[@]}") && large=$(ours_count 1100 "${flag[@]}"); then
            printf 'ours\t%s\t%s\n' "$variant" $(((large - small) / 1000)) >>"$work/instructions.tsv"
        fi
    done
fi
if [ "$count_instructions" -eq 1 ] && [ "$count_peers" -eq 1 ]; then
    # The peers' start-up under valgrind is long: few layers suffice for the difference.
    for peer_case in onnx:infer onnx:build_infer torch:forward; do
        peer=${peer_case%%:*} case=${peer_case#*:}
        if per_layer=$(timeout "$limit" bash "$peers/instructions.sh" "$peer" "$case" 10 60); then
            printf '%s\t%s\t%s\n' "$peer" "$case" "$per_layer" >>"$work/instructions.tsv"
        fi
    done
fi

/usr/bin/python3 "$root/bench/compare_table.py" "$work/ours.json" "$work/peers.jsonl" \
    "$work/instructions.tsv" "$layers"

# Cold builds: each run a fresh process, beside the warm build of the same stack.
echo "timing ours built cold and warm at L = 1000, 10000 and 100000, $repeats runs each ..." >&2
for cold_layers in 1000 10000 100000; do
    for ((run = 0; run < repeats; ++run)); do
        "$build/bin/zel-codegen-cold-build" "$cold_layers" >>"$work/cold.jsonl"
    done
done
"$build/bin/zel-codegen-bench" --benchmark_filter='^stack_from_empty/L:(1000|10000|100000)/' \
    --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$work/warm.json" 2>/dev/null
echo
/usr/bin/python3 "$root/bench/cold_table.py" "$work/cold.jsonl" "$work/warm.json"

# Graph files: the same stack read back from a file, ours against ONNX's file and text readers.
echo "timing graph files, ours and ONNX's, at L = $layers ..." >&2
"$build/bin/zel-codegen-bench" --benchmark_filter="^parse_stack_(text|file)/L:$layers/" \
    --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$work/files.json" 2>/dev/null
/usr/bin/python3 "$peers/onnx_files.py" --layers "$layers" --repeats "$repeats" >"$work/onnx_files.jsonl"
echo
/usr/bin/python3 "$root/bench/compare_files.py" "$work/files.json" "$work/onnx_files.jsonl" "$layers"

if [ "$run_eval" -eq 1 ]; then
    eval_comparisons
fi
