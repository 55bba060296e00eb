#!/usr/bin/env bash
# tools/update-page-picture.sh [PICTURE.png]: pictures of the device
# manager's windows for a person to look at. On a fresh machine of its own
# with a "Full" and a "Dual" board and the real module, each is shown on a
# virtual X display (Xvfb) and saved as a PNG file: the "Firmware Update"
# page in its tab strip (update-page.png in the build folder unless named),
# and beside it the main dialog at its first size on that page
# (main-dialog.png) and on its "Device Info" page (device-info.png), and the
# start-up dialog of "/u" (startup-dialog.png).
# BUILD_DIR names the build to use (build/ unless set; made by
# tools/build.sh release when it has no windows' test program yet).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --help|-h) sed -n '2,11p' "$0" | cut -c3-; exit 0 ;;
  -*) echo "tools/update-page-picture.sh: unknown option '$1' (--help tells how to run it)" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "tools/update-page-picture.sh: it takes one picture at most (--help tells how to run it)" >&2; exit 2; }
dir=${BUILD_DIR:-build}
program=$dir/bin/varnis_windows_tests
if [ ! -x "$program" ]; then
  tools/build.sh release
  dir=build
  program=$dir/bin/varnis_windows_tests
fi
picture=$(realpath -m "${1:-$dir/update-page.png}")
for tool in xvfb-run Xvfb; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: tools/setup.sh installs it" >&2; exit 1; }
done
folder=$(dirname "$picture")
main_dialog=$folder/main-dialog.png
device_info=$folder/device-info.png
startup_dialog=$folder/startup-dialog.png
mkdir -p "$folder"
rm -f "$picture" "$main_dialog" "$device_info" "$startup_dialog"
# Each run of the program makes its machine in a temporary folder of its own
# and ends the kernel host it starts. In a sanitizer build the X libraries'
# own memory at exit is no finding of ours.
take() {
  local class=$1 variable=$2 file=$3
  env "$variable=$file" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$class"
  [ -s "$file" ] || { echo "no picture was made: $file" >&2; exit 1; }
  echo "$file"
}
take UpdatePagePicture UPDATE_PAGE_PNG "$picture"
take MainDialogPicture MAIN_DIALOG_PNG "$main_dialog"
take DeviceInfoPicture DEVICE_INFO_PNG "$device_info"
take StartupDialogPicture STARTUP_DIALOG_PNG "$startup_dialog"
