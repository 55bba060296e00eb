#!/usr/bin/env bash
# tools/build.sh [release|sanitize] [target...]: configures and builds into
# build/ (release) or build-sanitize/ (AddressSanitizer and
# UndefinedBehaviorSanitizer), every target unless some are named (tools/demo.sh
# names "main-job": the deliverables and the programs the main job runs).
# QEL_JOBS caps the parallel jobs (all processors unless set), for machines
# that build several checkouts at once. Both keep line tables only (-g1): enough
# for the sanitizers' and gdb's stack traces with file and line, and a build a
# third the size of one with full debug information (QEL_DEBUG_INFO=-g gives
# the full one to a developer who wants variables in gdb).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift $(($# > 0))
case "$kind" in
  release)  dir=build;          flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
              "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 ${QEL_DEBUG_INFO:--g1} -DNDEBUG"
              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 ${QEL_DEBUG_INFO:--g1} -DNDEBUG") ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON
              -DCMAKE_C_FLAGS_DEBUG=${QEL_DEBUG_INFO:--g1} -DCMAKE_CXX_FLAGS_DEBUG=${QEL_DEBUG_INFO:--g1}) ;;
  *) echo "usage: $0 [release|sanitize] [target...]" >&2; exit 2 ;;
esac
tools/setup.sh
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$dir" --parallel "${QEL_JOBS:-$(nproc)}" "${targets[@]}"
