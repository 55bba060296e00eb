#!/usr/bin/env bash
# tools/demo.sh [--keep]: the main job. Builds the system and runs it on a
# fresh emulated machine with two simulated boards, installs the driver
# package and the service load-order groups, then grabs frames from
# every acquisition device through the SDK (BMP files in build/sdk-images) and
# from every camera input through the board library (PGM images in
# build/grab-images). With --keep the machine and its kernel host stay until
# Enter is pressed, to be tried by hand (the boards' serial ports among it).
set -euo pipefail
cd "$(dirname "$0")/.."
keep=
case "${1:-}" in
  "") ;;
  --keep) keep=1 ;;
  --help|-h) sed -n '2,8p' "$0" | cut -c3-; exit 0 ;;
  *) echo "tools/demo.sh: unknown option '$1' (tools/demo.sh --help tells how to run it)" >&2; exit 2 ;;
esac
# Only what the job runs is built (tools/test.sh builds the rest).
tools/build.sh release main-job
bin=$PWD/build/bin
machine=$(mktemp -d)
export PLAT_MACHINE=$machine
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  rm -rf "$machine"
}
trap cleanup EXIT

"$bin/plat-selfcheck"

# The kernel host runs in the background until the job ends; its first line
# says when every board is there. The machine is fresh: nothing drives the
# boards until the driver package is installed.
coproc HOST { exec "$bin/kernel-host" --board FolvantX4Full --board FolvantX4Dual; }
host_pid=$HOST_PID
read -r -t 30 ready <&"${HOST[0]}" || true
if [ "${ready:-}" != "kernel-host ready" ]; then
  echo "the kernel host did not start" >&2
  exit 1
fi
"$bin/plat-boards"

# The installation, as the product's setup does it on a fresh machine: the
# user running the job administers the machine; the service load-order
# groups are registered, and the driver package (its INF and "Stavro.SYS")
# is copied into the product's driver folder and installed from there with
# the INF installer, which names it by its string 1. The kernel host then
# loads the driver and starts both boards.
[ "$(id -u)" = 0 ] || printf '[Administrators]\nGroup=%s\n' "$(id -g)" >"$machine/accounts.ini"
"$bin/groupord.exe"
driver_folder="$machine/drives/c/Program Files/Habrix/Tramond-CL_RZ6/Driver"
mkdir -p "$driver_folder"
cp install/package/Stavro.inf "$bin/Stavro.SYS" "$driver_folder/"
"$bin/mensk-setup" '#1' 2

# The board library, as the first process of the machine: it initialises every
# board and prints what it found. Its options file lives in the driver folder.
export YATFOLVA4XDIR="$machine/drives/c/Program Files/Habrix/Tramond-CL_RZ6"
mkdir -p "$YATFOLVA4XDIR"
touch "$YATFOLVA4XDIR/Yat_Tramond-CL_RZ6_Config.ini"
"$bin/pardow-boards"

# The main job through the SDK: the installer's registration of the
# device-control module, then a client of "QelApi.dll" that grabs three frames
# from every camera of every board with the transfer commands and saves each
# as a BMP file.
"$bin/quillet-grab" --register
sdk_images=$PWD/build/sdk-images
rm -rf "$sdk_images"
mkdir -p "$sdk_images"
"$bin/quillet-grab" "$sdk_images" 3
echo "images of the grab through the SDK: $sdk_images"

# A second example, one level down: the same grab through the board
# library's acquisition exports, written as PGM images.
images=$PWD/build/grab-images
rm -rf "$images"
mkdir -p "$images"
"$bin/pardow-grab" "$images" 3
echo "images of the grab through the board library: $images"

if [ -n "$keep" ]; then
  echo
  echo "The machine stays while this script waits: in another shell,"
  echo "  export PLAT_MACHINE=$machine YATFOLVA4XDIR=\"$YATFOLVA4XDIR\""
  echo "and run any program of $bin on it; the boards' Camera Link serial ports are"
  echo "the pseudo-terminals in $machine/serial/. Press Enter to end."
  read -r _ || true
fi
