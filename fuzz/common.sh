# shellcheck shell=bash
# What fuzz/run.sh and fuzz/long.sh share: the targets, their build and
# environment, and the corpora each target starts from. Sourced, not run.
#
# A target's inputs live in three places, each with its own keeper:
#   fuzz/corpus/<target>/       the seeds: hand-made, from the CGI cases and
#                               from the unit tables, all written by
#                               fuzz/make_seeds.py (`make fuzz-seeds`)
#   fuzz/grown/<target>/        what `make fuzz-long` found beyond the seeds,
#                               minimised against them (`-merge=1`)
#   fuzz/regressions/<target>/  inputs that once failed; every run replays
#                               them first, and they are seeds too
# Environment: FUZZ_BUILD (build tree, default build-fuzz), FUZZ_RSS_MB
# (default 2048), FUZZ_CMAKE_ARGS (more flags for configuring the build).

fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_build_dir=${FUZZ_BUILD:-$fuzz_root/build-fuzz}
fuzz_rss=${FUZZ_RSS_MB:-2048}
# shellcheck disable=SC2034 # used by the scripts that source this
fuzz_targets=(fuzz_parse fuzz_writer fuzz_writer_diff fuzz_lookup fuzz_request_current fuzz_request_legacy fuzz_fastcgi)

# Builds the targets with clang, with jobs parallel compiles.
fuzz_build() {
  # clang and its fuzzer runtime, from Debian.
  "$fuzz_root/scripts/install-deps.sh" clang libclang-rt-dev
  # shellcheck disable=SC2086 # FUZZ_CMAKE_ARGS is split on purpose
  cmake -S "$fuzz_root/fuzz" -B "$fuzz_build_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo ${FUZZ_CMAKE_ARGS:-} >/dev/null
  cmake --build "$fuzz_build_dir" -j"$1" >/dev/null
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export G_SLICE=always-malloc

# The target's dictionary, if it has one (the request targets share theirs).
fuzz_dict() {
  local f=$1 d
  for d in "$fuzz_root/fuzz/$f.dict" "$fuzz_root/fuzz/${f%_current}.dict" "$fuzz_root/fuzz/${f%_legacy}.dict"; do
    if [ -f "$d" ]; then
      echo "$d"
      return
    fi
  done
}

# Whether the target keeps the big seeds (make_seeds.py --large) while
# fuzzing: the request and record-layer targets, where sizes around the
# 65536-byte limit matter. The others only check them once, and mutate small
# inputs much faster.
fuzz_keeps_large() {
  case $1 in
    fuzz_request_* | fuzz_fastcgi) return 0 ;;
  esac
  return 1
}

# The target's grown corpus and regression seeds, those that exist, one a
# line.
fuzz_kept_dirs() {
  local d
  for d in "$fuzz_root/fuzz/grown/$1" "$fuzz_root/fuzz/regressions/$1"; do
    [ -d "$d" ] && echo "$d"
  done
  return 0
}

# Runs the target once on each regression seed of it; fails on the first
# that fails, with its report in log and the input again under artifacts/
# (a directory, ending in /).
fuzz_replay_regressions() {
  local f=$1 log=$2 artifacts=$3 dir="$fuzz_root/fuzz/regressions/$1"
  : >"$log"
  [ -d "$dir" ] || return 0
  local files=("$dir"/*)
  [ -e "${files[0]}" ] || return 0
  "$fuzz_build_dir/$f" -rss_limit_mb="$fuzz_rss" -timeout=60 -artifact_prefix="$artifacts" "${files[@]}" >"$log" 2>&1
}
