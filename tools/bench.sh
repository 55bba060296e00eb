#!/usr/bin/env bash
# tools/bench.sh [benchmark options]: builds the release configuration and runs
# the speed benchmarks of the kernel host and the simulated board, each beside
# its reference measured in the same run (platform/bench/), then the grab
# through the SDK's road (source/QelXfer/bench/), then the kernel driver's
# longest descriptor chains built and destroyed and what one process's
# transfers and on-board blocks cost the others (driver/kernel/bench/), then
# the pixel-format conversions beside memcpy and OpenCV
# (buffer-formats/bench/); last, one line per speed goal: the figure beside
# its reference and its goal, and the machine's load
# (platform/bench/bench_goals.py). The options are Google
# Benchmark's, given to every program (build/bin/plat-bench --help lists
# them; --benchmark_filter=REGEX runs the benchmarks whose names match).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --help|-h) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
esac
# OpenCV is the conversions' reference; only their benchmark links it.
if ! dpkg-query -W -f='${Status}' libopencv-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q libopencv-dev
fi
tools/build.sh release
# A program whose benchmarks the options filter out exits with 3; the run
# fails when one fails otherwise, or when none measured anything.
measured=0
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
run() {
  local code=0
  "$@" || code=$?
  case $code in
    0) measured=1 ;;
    3) ;;
    *) exit "$code" ;;
  esac
}
run build/bin/plat-bench --benchmark_counters_tabular=true \
  --benchmark_out="$results/plat-bench.json" --benchmark_out_format=json "$@"
# The grab through the whole road, from a client of the SDK (source/QelXfer/bench/).
run build/bin/quillet-bench --benchmark_counters_tabular=true \
  --benchmark_out="$results/quillet-bench.json" --benchmark_out_format=json "$@"
# The kernel driver's chains of one descriptor per pixel, 1024 to 4096 pixels a
# side, and the cost of one process's objects to the others.
run build/bin/stavro-bench --benchmark_counters_tabular=true \
  --benchmark_out="$results/stavro-bench.json" --benchmark_out_format=json "$@"
# The pixel-format conversions, single-threaded, on 2048 x 2048 buffers.
run build/bin/buffer-formats-bench --benchmark_counters_tabular=true \
  --benchmark_out="$results/buffer-formats-bench.json" --benchmark_out_format=json "$@"
python3 platform/bench/bench_goals.py "$results"/*.json
[ "$measured" = 1 ] || { echo "tools/bench.sh: no benchmark was run" >&2; exit 3; }
