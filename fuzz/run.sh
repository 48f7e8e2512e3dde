#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for the
# given time on a fresh copy of its seed corpus, at most FUZZ_JOBS at once.
#
#   fuzz/run.sh [seconds] [fuzzer ...]
#
# seconds defaults to 600; without fuzzer names all targets run. Any crash,
# leak, sanitizer report, timeout or failed property fails the run; the
# input is kept under build-fuzz/run/<fuzzer>/ and named in the summary.
# Environment: FUZZ_BUILD (build tree, default build-fuzz), FUZZ_JOBS
# (parallel fuzzers, default 4), FUZZ_RSS_MB (default 2048), FUZZ_ARGS (more
# libFuzzer flags), FUZZ_CMAKE_ARGS (more flags for configuring the build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-4}
rss=${FUZZ_RSS_MB:-2048}
all=(fuzz_parse fuzz_writer fuzz_writer_diff fuzz_lookup fuzz_request_current fuzz_request_legacy fuzz_fastcgi)
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=("${all[@]}")

# clang and its fuzzer runtime, from Debian.
"$root/scripts/install-deps.sh" clang libclang-rt-dev

cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo ${FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export G_SLICE=always-malloc

dict_for() {
  local f=$1
  for d in "$root/fuzz/$f.dict" "$root/fuzz/${f%_current}.dict" "$root/fuzz/${f%_legacy}.dict"; do
    if [ -f "$d" ]; then
      echo "$d"
      return
    fi
  done
}

run_one() {
  local f=$1 dir="$build/run/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$root/fuzz/corpus/$f/." "$dir/corpus/"
  python3 "$root/fuzz/make_seeds.py" --large "$dir/large"
  local seeds=()
  local dict
  dict=$(dict_for "$f")
  if [ -d "$dir/large/$f" ]; then
    # The big seeds are checked once. Only the request targets keep them
    # while fuzzing, where sizes around the 65536-byte limit matter; the
    # others mutate small inputs much faster.
    if ! "$build/$f" -runs=0 -rss_limit_mb="$rss" -timeout=60 -artifact_prefix="$dir/artifacts/" \
      "$dir/large/$f" >"$dir/large.log" 2>&1; then
      cat "$dir/large.log" >"$dir/log"
      echo 1 >"$dir/status"
      return
    fi
    case $f in fuzz_request_* | fuzz_fastcgi) seeds=("$dir/large/$f") ;; esac
  fi
  # shellcheck disable=SC2086
  "$build/$f" -max_total_time="$seconds" -rss_limit_mb="$rss" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" ${dict:+-dict="$dict"} ${FUZZ_ARGS:-} \
    "$dir/corpus" "${seeds[@]}" >"$dir/log" 2>&1 && echo 0 >"$dir/status" || echo $? >"$dir/status"
}

echo "fuzzing ${fuzzers[*]} for ${seconds}s each, $jobs at a time"
running=0
for f in "${fuzzers[@]}"; do
  if [ ! -x "$build/$f" ]; then
    echo "no such fuzzer: $f" >&2
    exit 2
  fi
  while [ "$running" -ge "$jobs" ]; do
    wait -n || true
    running=$((running - 1))
  done
  run_one "$f" &
  running=$((running + 1))
done
wait

failed=0
for f in "${fuzzers[@]}"; do
  status=$(cat "$build/run/$f/status" 2>/dev/null || echo 99)
  log="$build/run/$f/log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    echo "ok    $f: ${execs:-?} executions, ${cov:-no coverage line}"
  else
    failed=1
    echo "FAIL  $f (exit $status): ${execs:-?} executions, ${cov:-no coverage line}; log $log"
    for a in "$build/run/$f/artifacts/"*; do
      [ -e "$a" ] && echo "      input: $a"
    done
    grep -E 'property failed|runtime error|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|SUMMARY' "$log" |
      head -5 | sed 's/^/      /'
  fi
done
exit "$failed"
