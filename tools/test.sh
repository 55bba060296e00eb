#!/usr/bin/env bash
# tools/test.sh [sanitize|release] [ctest options]: builds every target in that
# configuration (sanitize, with AddressSanitizer/UBSan, when none is named) and
# runs every test. QEL_JOBS caps the parallel builds and tests (all processors
# unless set; twice as many tests). The ctest options go
# to ctest (-R REGEX runs the tests whose names match, say).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=sanitize
case "${1:-}" in
  sanitize|release) kind=$1; shift ;;
  --help|-h) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
esac
tools/build.sh "$kind"
# Some tests run the build's programs as another account ("nobody"), which
# must be able to enter every folder above them. A checkout in a folder that
# only its owner may enter (mktemp -d makes such folders) gets that folder
# opened for entering, not for reading; a folder elsewhere is named instead.
temp_root=$(cd "${TMPDIR:-/tmp}" && pwd -P)
dir=$(pwd -P)
while [ "$dir" != / ]; do
  if [ -z "$(find "$dir" -maxdepth 0 -perm -o=x)" ]; then
    case "$dir/" in
      "$temp_root"/?*/)
        echo "tools/test.sh: letting other accounts enter $dir (tests run programs as them)"
        chmod o+x "$dir" ;;
      *)
        echo "tools/test.sh: other accounts cannot enter $dir; tests that run programs as them will fail" >&2 ;;
    esac
  fi
  dir=$(dirname "$dir")
done
# The leak checker guesses the extent of a loaded library's thread-local block
# from the bytes in front of it; when the block lands 16 bytes into a page it
# reads an allocator header as the block's start and its tracer crashes at
# exit. Those blocks are allocated by the dynamic loader, which the leak
# checker already counts as reachable, so their tracking is switched off.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests spend much of their time waiting (a board's reset alone takes 200 ms,
# and most start a kernel host and programs that talk to it), so twice as many
# run at once as there are processors: on two processors the sanitizer build's
# suite kept them 60 % busy one test a processor, and 90 % busy two.
jobs=$((${QEL_JOBS:-$(nproc)} * 2))
if [ "$kind" = release ]; then cd build; else cd build-sanitize; fi
if ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@"; then exit 0; fi
# Should the leak checker's tracer still crash at the exit of a passing test,
# only such tests are run again, once.
../tools/sanitizer-crashes.sh Testing/Temporary/LastTest.log
ctest --output-on-failure --rerun-failed --timeout 600
