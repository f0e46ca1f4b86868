#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UBSan, errors fatal) and runs each one for a fixed time, starting from a
# few real command outputs of tests/fixtures and the samples of fuzz/seeds/.
# Fails when the build fails or any target crashes, leaks, hangs or runs
# out of memory, naming the input that did it (kept below the build folder)
# and printing it in base64.
#
# usage: fuzz/run.sh [SECONDS_PER_TARGET]   (default 30)
# environment: FUZZ_BUILD   build folder (build-fuzz)
#              FUZZ_JOBS    targets run at the same time (half the cores)
#              JOBS         compile jobs (all cores)
#              FUZZ_CXX     the clang++ to use (clang++-16)
#              FUZZ_CMAKE_FLAGS  more cmake arguments (e.g. a compiler launcher)
# Needs clang 16, its runtime libraries (libclang-rt-16-dev) and, for
# readable stack traces, llvm-symbolizer (llvm). The code uses std::expected;
# libstdc++ 12 offers it only where the compiler reports C++20 concepts as
# complete, which clang 16 supports but does not announce, hence the macro.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: fuzz/run.sh [SECONDS_PER_TARGET]  (a whole number of seconds, at least 1)" >&2
  exit 2
fi
build=${FUZZ_BUILD:-build-fuzz}
cores=$(nproc)
jobs=${JOBS:-$cores}
parallel=${FUZZ_JOBS:-$(( cores / 2 > 0 ? cores / 2 : 1 ))}

started=$SECONDS
# shellcheck disable=SC2086  # FUZZ_CMAKE_FLAGS is a list of words
CXX=${FUZZ_CXX:-clang++-16} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVANE_TESTS=OFF -DKELVANE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined" \
  ${FUZZ_CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" --target fuzz_targets -j "$jobs"
echo "fuzz: built in $(( SECONDS - started )) s"

# Seeds per target: fixture files (relative to tests/fixtures, named in
# the corpus by that path, so that slurm22/x and slurm24/x are both kept) and
# fuzz/seeds/<target>/ when it exists; fuzz/<target>.dict, when it exists,
# is the target's dictionary.
seeds_of() {
  case "$1" in
    slurm_json_rules) echo slurm24/squeue-json.out slurm24/scontrol-show-job-json.out \
                           slurm24/scontrol-show-job-json-unknown.out slurm24/scontrol-show-nodes-json.out ;;
    slurm_json_split) echo slurm22/squeue-json.out slurm24/squeue-json.out slurm24/squeue-json-errors.out ;;
    slurm_node_records) echo slurm22/scontrol-show-nodes.out ;;
    slurm_text_readers) echo slurm22/df-hP.out slurm22/sacct-history.out slurm24/sacct-history-7days.out \
                             slurm22/sinfo-h-o-P.out slurm22/sinfo-h-o-partition-format.out \
                             slurm22/scontrol-show-nodes.out ;;
  esac
}

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
case "$build" in /*) work="$build/fuzz-run" ;; *) work="$(pwd)/$build/fuzz-run" ;; esac
rm -rf "$work"
mkdir -p "$work"

# One target per fuzz/<name>.cpp, named fuzz_<name>.
targets=()
for source in fuzz/*.cpp; do
  targets+=("fuzz_$(basename "$source" .cpp)")
done

run_target() {
  local name=$1 stem=${1#fuzz_} corpus="$work/$1/corpus"
  mkdir -p "$corpus" "$work/$name/crash"
  local f
  for f in $(seeds_of "$stem"); do
    cp "tests/fixtures/$f" "$corpus/${f//\//-}" || echo "fuzz: $name: seed tests/fixtures/$f is missing" >&2
  done
  if [ -d "fuzz/seeds/$stem" ]; then cp fuzz/seeds/"$stem"/* "$corpus/"; fi
  local dict=()
  if [ -f "fuzz/$stem.dict" ]; then dict=(-dict="fuzz/$stem.dict"); fi
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$work/$name/crash/" "$corpus" >"$work/$name/log" 2>&1 \
    && echo 0 >"$work/$name/status" || echo $? >"$work/$name/status"
}

# Runs the targets, `parallel` at a time; each leaves its exit status in its folder.
started=$SECONDS
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$(( running + 1 ))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$(( running - 1 ))
  fi
done
wait

failed=0
for name in "${targets[@]}"; do
  status=$(cat "$work/$name/status" 2>/dev/null || echo missing)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log")
  if [ "$status" = 0 ]; then
    echo "fuzz: $name passed (${runs:-?} inputs in ${seconds} s)"
    continue
  fi
  failed=1
  echo "fuzz: $name FAILED (exit status $status); log: $work/$name/log" >&2
  # The report from its first line (the error and where it happened).
  awk '/ERROR: |runtime error:|deadly signal|Timeout|out-of-memory/ { found = 1 }
       found && shown++ < 150' "$work/$name/log" >&2
  for input in "$work/$name"/crash/*; do
    [ -f "$input" ] || continue
    echo "fuzz: $name: input that failed: $input ($(stat -c %s "$input") bytes)" >&2
    echo "fuzz: reproduce with: $build/fuzz/$name $input" >&2
    if [ "$(stat -c %s "$input")" -le 4096 ]; then
      echo "fuzz: the input in base64:" >&2
      base64 "$input" >&2
    fi
  done
done
echo "fuzz: ran ${#targets[@]} targets in $(( SECONDS - started )) s"
exit "$failed"
