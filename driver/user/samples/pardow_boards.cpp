// Opens the board library and prints the state of every board it found.
#include <cstdint>
#include <cstdio>

#include "driver/user/library/Pardow.h"
#include "driver/user/samples/SampleOpen.h"
#include "platform/tool_usage.h"

namespace {

constexpr const char* kUsage =
    "usage: pardow-boards\n"
    "Opens the board library \"Pardow.DLL\" and prints each board it found: initialised or\n"
    "not, register window, camera inputs, and the initialisation error.\n"
    "Needs PLAT_MACHINE (the emulated machine), a running kernel-host on it and\n"
    "YATFOLVA4XDIR (the driver folder with Yat_Tramond-CL_RZ6_Config.ini).\n"
    "Exit code 0 when the library opened, 1 otherwise.\n";

}  // namespace

int main(int argc, char** argv) {
  // A nonnegative answer is the exit code to return at once; a negative one lets the program go on
  // and open the library.
  if (const int answered = plat::answer_tool_usage(argc, argv, "pardow-boards", kUsage); answered >= 0)
    return answered;
  const QelHwStatus opened = QelHw_Open();
  // After a failed open nothing else is queried and QelHw_Close is not called; the exit code is 1,
  // as the usage text says.
  if (opened != QELHW_OK) {
    pardow_sample::ReportOpenFailure("pardow-boards", opened);
    return 1;
  }
  std::printf("QelHw_Open: %d (%s)\n", opened, pardow_sample::StatusName(opened));
  std::uint32_t count = 0;
  // The status is printed but not checked: the count starts at 0, so if the call writes nothing
  // the board loop runs no times.
  const QelHwStatus found = Yat_Man_GetNbBoard(&count);
  std::printf("Boards: %u (status %d, %s)\n", count, found, pardow_sample::StatusName(found));
  for (std::uint32_t board = 0; board < count; ++board) {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint32_t cameras = 0;
    // Only the base address's status is kept; a failed window-size or camera-count query prints
    // whatever the call left in its zeroed variable.
    const QelHwStatus baseStatus = Yat_Man_GetBaseAddress(board, &base);
    Yat_Man_GetAddressSize(board, &size);
    Yat_Man_GetMaxCamera(board, &cameras);
    std::printf("Board %u: initialized=%u base=0x%08x (status %d, %s) window=0x%x cameras=%u\n", board,
                static_cast<unsigned>(Yat_Man_IsBoardInitialized(board)), base, baseStatus,
                pardow_sample::StatusName(baseStatus), size, cameras);
  }
  const QelHwStatus initialization = Yat_Man_GetInitializationError();
  std::printf("Initialization error: %d (%s)\n", initialization, pardow_sample::StatusName(initialization));
  // The exit code is 0 once the library opened, whatever the later queries and the close answered.
  const QelHwStatus closed = QelHw_Close();
  std::printf("QelHw_Close: %d (%s)\n", closed, pardow_sample::StatusName(closed));
  return 0;
}
