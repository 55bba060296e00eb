// The module's entry: its load and unload hook and its three exports.
#include "platform/win/loader/library.h"
#include "source/vkm/QelBoardControl.h"
#include "source/vkm/VkmFileExports.h"
#include "source/vkm/VkmModule.h"

#define ORMEL_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kSdkLibraryFile[] = "QelAPI.DLL";
constexpr char kSdkOpenEntry[] = "QelManOpen";

// An SDK that cannot open its modules itself (its API library lacks the open
// entry, or cannot be read) gets the module opened when it loads.
bool SdkOpensModules() {
  std::uint32_t found = 0;
  return FileExportsName(VkmSystemFile(kSdkLibraryFile).c_str(), kSdkOpenEntry, &found) == 0 && found == 1;
}

bool OrmelModuleEntry(plat::ModuleHandle self, plat::ModuleEvent event) {
  if (event == plat::ModuleEvent::kProcessAttach) {
    VkmSetModuleHandle(self);
    if (!SdkOpensModules()) VkmOpen(1, kVkmCloseAtDetach);
  } else {
    VkmCloseAtDetach();
    VkmFreeControlBlock();
  }
  return true;
}

}  // namespace

PLAT_MODULE_ENTRY(OrmelModuleEntry)

ORMEL_API std::uint32_t QelVkmGetControl(void* table, std::uint32_t size) { return VkmGetOpenControl(table, size); }

ORMEL_API std::uint32_t QelGetControl(void** block, std::uint32_t size) { return VkmGetControl(block, size); }

ORMEL_API std::uint32_t QelDevManCtrlGetInterface(void* table, std::uint32_t size) {
  return VkmGetDevManInterface(table, size);
}
