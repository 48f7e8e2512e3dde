#!/usr/bin/env bash
# A long search: every fuzz target in turn on all cores, for a total time
# shared equally by the targets, merging what it finds into the target's
# grown corpus, then a table of what each target did.
#
#   fuzz/long.sh [seconds] [fuzzer ...]
#
# seconds (default 28800, a night) is the fuzzing time of all targets
# together; the replays and merges before and after each come on top (a
# minute or so per target). Without fuzzer names all targets run
# (fuzz/run.sh --list).
#
# Each target runs alone, as one libFuzzer -fork parent with FUZZ_LONG_WORKERS
# workers (default: nproc), so that all of its workers share one corpus and
# one coverage picture and every target gets the same number of
# worker-seconds; a failing input is kept and the search goes on
# (-ignore_crashes, -ignore_timeouts, -ignore_ooms). Per target:
#
# 1. Its regression seeds are replayed and its big seeds checked once, and
#    its corpus (seeds, grown corpus, regression seeds) measured.
# 2. It is fuzzed from that corpus; new inputs collect in
#    build-fuzz/long/<fuzzer>/new/.
# 3. The grown corpus and the new inputs are merged (-merge=1) into a copy of
#    the seeds and regression seeds: what the merge adds to them is the new
#    grown corpus, minimised against the seeds. If it has more features than
#    the old one, it replaces fuzz/grown/<fuzzer>/ in the tree; otherwise the
#    tree is left alone.
# 4. Every failing input is copied into fuzz/regressions/<fuzzer>/, which
#    `make test` replays.
#
# Nothing is committed: the script ends by saying what changed in the tree.
# It exits 1 when any input failed.
# Environment: FUZZ_LONG_WORKERS, FUZZ_ARGS (more libFuzzer flags), and
# those of fuzz/common.sh.
set -euo pipefail

# shellcheck source=fuzz/common.sh
source "$(dirname "$0")/common.sh"
root=$fuzz_root
build=$fuzz_build_dir
rss=$fuzz_rss
seconds=${1:-28800}
shift || true
workers=${FUZZ_LONG_WORKERS:-$(nproc)}
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=("${fuzz_targets[@]}")
share=$((seconds / ${#fuzzers[@]}))
[ "$share" -ge 1 ] || share=1

fuzz_build "$workers"
for f in "${fuzzers[@]}"; do
  if [ ! -x "$build/$f" ]; then
    echo "no such fuzzer: $f" >&2
    exit 2
  fi
done

long="$build/long"
rm -rf "$long"
mkdir -p "$long"
python3 "$root/fuzz/make_seeds.py" --large "$long/large"

# Ctrl-C ends the target being fuzzed; what it found is still merged, and
# the targets after it are left out.
interrupted=0
trap 'interrupted=1' INT

# "cov ft" of the inputs in the given directories, from libFuzzer's INITED
# line; "- -" when they could not all run.
measure() {
  local log=$1
  shift
  if "$bin" -runs=0 -rss_limit_mb="$rss" -timeout=60 -artifact_prefix="$dir/artifacts/" "$@" >"$log" 2>&1; then
    grep -o 'INITED cov: [0-9]* ft: [0-9]*' "$log" | awk '{ print $3, $5 }' | tail -1
  else
    echo "- -"
  fi
}

count_files() {
  local d=$1
  [ -d "$d" ] || {
    echo 0
    return
  }
  find "$d" -maxdepth 1 -type f | wc -l
}

echo "fuzzing ${fuzzers[*]} for ${share}s each, $workers workers each"
started=$(date +%s)
for f in "${fuzzers[@]}"; do
  [ "$interrupted" -eq 0 ] || break
  bin="$build/$f"
  dir="$long/$f"
  mkdir -p "$dir/new" "$dir/artifacts" "$dir/merged"
  seeds="$root/fuzz/corpus/$f"
  grown="$root/fuzz/grown/$f"
  regressions="$root/fuzz/regressions/$f"
  large=()
  if fuzz_keeps_large "$f" && [ -d "$long/large/$f" ]; then large=("$long/large/$f"); fi
  fixed=("$seeds")
  [ -d "$regressions" ] && fixed+=("$regressions")
  fixed+=("${large[@]}")
  before_grown=()
  [ -d "$grown" ] && before_grown=("$grown")
  failures=0

  # 1. The committed inputs first.
  if ! fuzz_replay_regressions "$f" "$dir/regressions.log" "$dir/artifacts/"; then
    failures=$((failures + 1))
    echo "$f: a regression seed fails again (log $dir/regressions.log)" | tee -a "$long/failures"
  fi
  if [ -d "$long/large/$f" ] && ! fuzz_keeps_large "$f"; then
    if ! "$bin" -runs=0 -rss_limit_mb="$rss" -timeout=60 -artifact_prefix="$dir/artifacts/" \
      "$long/large/$f" >"$dir/large.log" 2>&1; then
      failures=$((failures + 1))
      echo "$f: a big seed fails (log $dir/large.log)" | tee -a "$long/failures"
    fi
  fi
  read -r cov_before ft_before < <(measure "$dir/before.log" "${fixed[@]}" "${before_grown[@]}")

  # 2. The search.
  echo "$f: fuzzing for ${share}s from $(date +%H:%M:%S)"
  dict=$(fuzz_dict "$f")
  t0=$(date +%s)
  # shellcheck disable=SC2086
  "$bin" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$share" \
    -rss_limit_mb="$rss" -timeout=30 -artifact_prefix="$dir/artifacts/" ${dict:+-dict="$dict"} ${FUZZ_ARGS:-} \
    "$dir/new" "${fixed[@]}" "${before_grown[@]}" >"$dir/fuzz.log" 2>&1 || true
  t1=$(date +%s)
  # The fork parent's last status line: "#runs: cov: .. ft: .. corp: .. exec/s ..
  # oom/timeout/crash: o/t/c time: ..".
  status=$(grep -E '^#[0-9]+: cov:' "$dir/fuzz.log" | tail -1 || true)
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"${status:-#0:}")
  counts=$(grep -o 'oom/timeout/crash: [0-9]*/[0-9]*/[0-9]*' <<<"$status" | grep -o '[0-9/]*$' || echo 0/0/0)
  IFS=/ read -r ooms timeouts crashes <<<"$counts"
  failures=$((failures + ooms + timeouts + crashes))
  if [ -z "$status" ]; then
    failures=$((failures + 1))
    echo "$f: the search reported nothing (log $dir/fuzz.log)" | tee -a "$long/failures"
  fi

  # 3. The merge: seeds and regression seeds first, so that only what they do
  # not cover is added.
  n=0
  for d in "${fixed[@]}"; do
    for file in "$d"/*; do
      if [ -f "$file" ]; then cp "$file" "$dir/merged/$n-$(basename "$file")"; fi
    done
    n=$((n + 1))
  done
  find "$dir/merged" -maxdepth 1 -type f -printf '%f\n' | sort >"$dir/fixed.list"
  "$bin" -merge=1 -rss_limit_mb="$rss" -timeout=30 -artifact_prefix="$dir/artifacts/" \
    "$dir/merged" "${before_grown[@]}" "$dir/new" >"$dir/merge.log" 2>&1 || {
    failures=$((failures + 1))
    echo "$f: the merge failed (log $dir/merge.log)" | tee -a "$long/failures"
  }
  mkdir -p "$dir/grown"
  find "$dir/merged" -maxdepth 1 -type f -printf '%f\n' | sort | comm -13 "$dir/fixed.list" - | while read -r file; do
    cp "$dir/merged/$file" "$dir/grown/$file"
  done
  read -r cov_after ft_after < <(measure "$dir/after.log" "${fixed[@]}" "$dir/grown")
  grown_before=$(count_files "$grown")
  grown_after=$(count_files "$dir/grown")
  verdict="kept"
  if [ "$ft_after" != - ] && { [ "$ft_before" = - ] || [ "$ft_after" -gt "$ft_before" ]; }; then
    rm -rf "$grown"
    mkdir -p "$grown"
    cp -r "$dir/grown/." "$grown/"
    verdict="grew"
  else
    grown_after=$grown_before
    cov_after=$cov_before
    ft_after=$ft_before
  fi

  # 4. Failing inputs stay, once each.
  kept_failures=0
  known=$(sha1sum "$regressions"/* 2>/dev/null | awk '{ print $1 }' || true)
  for a in "$dir/artifacts/"*; do
    [ -f "$a" ] || continue
    sum=$(sha1sum "$a" | awk '{ print $1 }')
    if grep -qx "$sum" <<<"$known"; then continue; fi
    known+=$'\n'"$sum"
    mkdir -p "$regressions" "$dir/replay"
    cp "$a" "$regressions/"
    kept_failures=$((kept_failures + 1))
    # Replayed alone, for what failed (the fork's workers' logs are gone).
    replay="$dir/replay/$(basename "$a").log"
    if "$bin" -rss_limit_mb="$rss" -timeout=60 -artifact_prefix="$dir/replay/" "$a" >"$replay" 2>&1; then
      what="passes when replayed alone"
    else
      what=$(grep -E -m1 'property failed|runtime error|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)' "$replay" ||
        echo "fails when replayed alone")
    fi
    echo "fuzz/regressions/$f/$(basename "$a"): $what (log $replay)" >>"$long/failures"
  done

  echo "$f $((t1 - t0)) $runs $cov_before $cov_after $ft_before $ft_after $(count_files "$seeds") $grown_before" \
    "$grown_after $failures $kept_failures $verdict" >>"$long/summary"
  echo "$f: $runs inputs, ft $ft_before -> $ft_after, $failures failures"
done
trap - INT
ended=$(date +%s)

echo
printf '%-22s %7s %13s %8s %11s %13s %6s %13s %8s\n' target seconds inputs "per s" cov ft seeds grown failures
total=0
failed=0
grew=()
while read -r f secs runs cb ca fb fa seeds gb ga failures kept verdict; do
  rate=$((secs > 0 ? runs / secs : 0))
  printf '%-22s %7s %13s %8s %11s %13s %6s %13s %8s\n' "$f" "$secs" "$runs" "$rate" "$cb>$ca" "$fb>$fa" \
    "$seeds" "$gb>$ga" "$failures"
  total=$((total + runs))
  [ "$failures" -eq 0 ] && [ "$kept" -eq 0 ] || failed=1
  [ "$verdict" = grew ] && grew+=("fuzz/grown/$f")
done <"$long/summary"
printf '%-22s %7s %13s\n' "all" "$((ended - started))" "$total"
echo "(seconds and inputs of the search, per target; cov, ft and grown: before > after; logs in $long)"
echo

if [ ${#grew[@]} -gt 0 ]; then
  echo "These grown corpora have more features than before: commit them with"
  echo "  git add -A ${grew[*]} && git commit -m 'fuzz: grown corpora after a long run'"
else
  echo "No grown corpus has more features than before; the tree is unchanged."
fi
if [ "$failed" -ne 0 ]; then
  echo "Inputs failed. The new ones are regression seeds now, which make test replays;"
  echo "find each one's cause and commit it with the fix:"
  sed 's/^/  /' "$long/failures" 2>/dev/null || true
  echo "Logs: $long/<fuzzer>/."
fi
[ "$interrupted" -eq 0 ] || echo "Interrupted: the targets after the last one in the table did not run."
exit "$failed"
