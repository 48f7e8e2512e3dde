#!/bin/bash
# Cross-builds the project for device CPUs and runs its whole test suite on
# each under qemu-user: unit and death tests, ABI and install checks, every
# CGI case, the varnix-run cases and the HTTP tests behind lighttpd.
#
#   scripts/test-cross.sh [CPU...]     CPUs: arm64 armhf s390x (default: all)
#
#   arm64   64-bit ARM
#   armhf   32-bit ARM: 32-bit size_t, long and pointers
#   s390x   64-bit and big-endian
#
# Environment: JOBS (build and ctest jobs per CPU, default nproc),
# CROSS_BUILD (default build-cross), CMAKE_FLAGS (more configure flags).
#
# Installs what is missing: Debian's cross compilers, qemu-user-static, and
# the target's libraries as multiarch packages (arm64, armhf) or, where the
# target's C library cannot match the installed one (s390x, which Debian's
# security updates do not cover), as a sysroot unpacked from its packages
# (scripts/cross-sysroot.py). Each CPU is configured with its toolchain file
# (cmake/toolchains/<cpu>.cmake) in CROSS_BUILD/<cpu> and built there; an
# unchanged tree is not rebuilt. The CPUs are built one after the other, each
# with JOBS jobs; then their ctest runs go side by side, so that the cores
# stay busy while one suite waits on its slowest tests or starts a server.
# They run in a private binfmt_misc (scripts/binfmt-userns.py), which
# programs that start foreign ones (death tests, CGI runners, lighttpd) need.
#
# Sanitizers, valgrind, fuzzing and the benchmarks stay with the native
# `make test`: they are off here.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
build=${CROSS_BUILD:-build-cross}
case $build in /*) ;; *) build=$root/$build ;; esac
cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=(arm64 armhf s390x)

# Per CPU: the GNU triplet, qemu's name, and where its libraries come from.
triplet_of() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    s390x) echo s390x-linux-gnu ;;
    *) echo "test-cross: unknown CPU $1 (arm64, armhf, s390x)" >&2; exit 2 ;;
  esac
}
qemu_of() {
  case $1 in arm64) echo aarch64 ;; armhf) echo arm ;; *) echo "$1" ;; esac
}
uses_sysroot() { [ "$1" = s390x ]; }
# The libraries a build and its tests need, as the target's packages. The
# C++ runtime is named itself: libgtest-dev's dependencies are met by the
# build machine's own architecture-independent packages and never bring
# the target's libstdc++, without which every C++ test program exits 127.
target_packages="libglib2.0-dev libjansson-dev libgtest-dev libgmock-dev libstdc++6"
# A sysroot also needs the header-only CLI11 of varnix-run.
sysroot_packages="$target_packages libcli11-dev"

now() { date +%s; }
started=$(now)

# --- What is needed ----------------------------------------------------------
packages="qemu-user-static"
architectures=()
for cpu in "${cpus[@]}"; do
  triplet_of "$cpu" >/dev/null
  packages="$packages crossbuild-essential-$cpu"
  if uses_sysroot "$cpu"; then
    architectures+=(--architecture "$cpu")
  else
    for p in $target_packages; do packages="$packages $p:$cpu"; done
  fi
done
# The native suite's packages too: clang for the ABI tests, lighttpd and
# python3 for the HTTP and varnix-run tests, CLI11.
"$root/scripts/install-deps.sh"
# shellcheck disable=SC2086
"$root/scripts/install-deps.sh" "${architectures[@]}" $packages

mkdir -p "$build"
for cpu in "${cpus[@]}"; do
  if uses_sysroot "$cpu"; then
    # shellcheck disable=SC2086
    "$root/scripts/cross-sysroot.py" "$cpu" "$build/$cpu-sysroot" $sysroot_packages
  fi
done
echo "test-cross: packages ready in $(($(now) - started)) s"

# --- Builds ------------------------------------------------------------------
for cpu in "${cpus[@]}"; do
  t=$(now)
  dir=$build/$cpu
  # The native build's optimisation without its debug information, which
  # costs a quarter of the compile time and changes no generated code.
  flags=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$cpu.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
         "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
         -DVARNIX_SANITIZE=OFF -DVARNIX_BUILD_BENCH=OFF)
  uses_sysroot "$cpu" && flags+=(-DCMAKE_SYSROOT="$build/$cpu-sysroot")
  log=$build/$cpu-build.log
  # shellcheck disable=SC2086
  if ! { cmake -S "$root" -B "$dir" "${flags[@]}" ${CMAKE_FLAGS:-} &&
         cmake --build "$dir" -j"$jobs"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "test-cross: the $cpu build failed (log: $log)" >&2
    exit 1
  fi
  echo "test-cross: $cpu built in $(($(now) - t)) s"
done

# --- Tests -------------------------------------------------------------------
binfmt=()
for cpu in "${cpus[@]}"; do
  if uses_sysroot "$cpu"; then
    binfmt+=(--cpu "$(qemu_of "$cpu")=$build/$cpu-sysroot")
  else
    binfmt+=(--cpu "$(qemu_of "$cpu")")
  fi
done

# Inside the namespace: one ctest per CPU, side by side, each writing its
# own log; the exit status is 1 if any of them failed.
# shellcheck disable=SC2016
run_all='
status=0
pids=()
for cpu in "$@"; do
  ctest --test-dir "$CROSS_BUILD_DIR/$cpu" --output-on-failure -j"$CROSS_JOBS" \
    >"$CROSS_BUILD_DIR/$cpu-test.log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
'
t=$(now)
echo "test-cross: running the suite for ${cpus[*]} under qemu-user, $jobs jobs each"
status=0
CROSS_BUILD_DIR=$build CROSS_JOBS=$jobs "$root/scripts/binfmt-userns.py" "${binfmt[@]}" -- \
  bash -c "$run_all" run_all "${cpus[@]}" || status=$?
elapsed=$(($(now) - t))

# --- Summary -----------------------------------------------------------------
passed=0 failed=0 skipped=0
for cpu in "${cpus[@]}"; do
  log=$build/$cpu-test.log
  # The logs hold the tests' own bytes, not all of them text: grep -a.
  summary=$(grep -aE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    tail -n 50 "$log" >&2
    echo "test-cross: $cpu: ctest gave no result (log: $log)" >&2
    status=1
    continue
  fi
  total=${summary##* }
  fail=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
  skip=$(sed -n '/^The following tests did not run:/,/^[^[:space:]]/p' "$log" | grep -ac '(Skipped)' || true)
  passed=$((passed + total - fail - skip))
  failed=$((failed + fail))
  skipped=$((skipped + skip))
  if [ "$fail" -ne 0 ]; then
    sed -n '/The following tests FAILED:/,$p' "$log" >&2
    # The output of each failing test, as ctest printed it.
    grep -aB2 -A40 -E '\*\*\*(Failed|Timeout|Exception|Not Run)' "$log" >&2 || true
  fi
  echo "test-cross: $cpu: $summary ($skip skipped; log: $log)"
done
echo "test-cross: suites ran in $elapsed s; $(($(now) - started)) s in all"
echo "cross: $passed passed, $failed failed, $skipped skipped"
exit $status
