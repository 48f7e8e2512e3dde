#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for the
# given time on a fresh copy of its seed corpus, with its grown corpus and
# its regression seeds (fuzz/common.sh), at most FUZZ_JOBS at once.
#
#   fuzz/run.sh [seconds] [fuzzer ...]
#   fuzz/run.sh --list
#
# seconds defaults to 600; without fuzzer names all targets run. --list
# prints the targets. Each target first replays its regression seeds and
# checks its big seeds once. Any crash, leak, sanitizer report, timeout or
# failed property fails the run; the input is kept under
# build-fuzz/run/<fuzzer>/ and named in the summary.
# Environment: FUZZ_JOBS (parallel fuzzers, default 4), FUZZ_ARGS (more
# libFuzzer flags), and those of fuzz/common.sh.
set -euo pipefail

# shellcheck source=fuzz/common.sh
source "$(dirname "$0")/common.sh"
if [ "${1:-}" = --list ]; then
  printf '%s\n' "${fuzz_targets[@]}"
  exit 0
fi
root=$fuzz_root
seconds=${1:-600}
shift || true
build=$fuzz_build_dir
jobs=${FUZZ_JOBS:-4}
rss=$fuzz_rss
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=("${fuzz_targets[@]}")

fuzz_build "$jobs"

run_one() {
  local f=$1 dir="$build/run/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$root/fuzz/corpus/$f/." "$dir/corpus/"
  if ! fuzz_replay_regressions "$f" "$dir/regressions.log" "$dir/artifacts/"; then
    cp "$dir/regressions.log" "$dir/log"
    echo 1 >"$dir/status"
    return
  fi
  python3 "$root/fuzz/make_seeds.py" --large "$dir/large"
  local seeds=()
  mapfile -t seeds < <(fuzz_kept_dirs "$f")
  local dict
  dict=$(fuzz_dict "$f")
  if [ -d "$dir/large/$f" ]; then
    if ! "$build/$f" -runs=0 -rss_limit_mb="$rss" -timeout=60 -artifact_prefix="$dir/artifacts/" \
      "$dir/large/$f" >"$dir/large.log" 2>&1; then
      cat "$dir/large.log" >"$dir/log"
      echo 1 >"$dir/status"
      return
    fi
    if fuzz_keeps_large "$f"; then seeds+=("$dir/large/$f"); fi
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
  replayed=$(grep -c '^Running: ' "$build/run/$f/regressions.log" 2>/dev/null || true)
  if [ "$status" -eq 0 ]; then
    echo "ok    $f: ${replayed:-0} regression seeds, ${execs:-?} executions, ${cov:-no coverage line}"
  else
    failed=1
    echo "FAIL  $f (exit $status): ${execs:-?} executions, ${cov:-no coverage line}; log $log"
    for a in "$build/run/$f/artifacts/"*; do
      [ -e "$a" ] && echo "      input: $a"
    done
    grep -E 'property failed|runtime error|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|SUMMARY|^Running: ' "$log" |
      tail -6 | sed 's/^/      /'
  fi
done
exit "$failed"
