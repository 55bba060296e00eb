// The library's application object and its exports. The object is built
// when the library loads and goes with it, so the setup state lives as long
// as the library; one lock serialises the export calls of a process, which
// share that state.
#include <cstdint>
#include <mutex>
#include <string>

#include "install/Mensk.h"
#include "install/NtsetupDlg.h"
#include "platform/win/loader/library.h"
#include "platform/win/loader/string_table.h"

namespace {

// Values below this are string ids, not addresses of a path.
constexpr std::uintptr_t kFirstAddress = 0x10000;

class CMenskApp {
 public:
  std::int32_t StartSetup(const char* inf, std::int32_t action, std::uint32_t* vendorId, std::uint32_t* deviceId) {
    std::lock_guard guard(m_lock);
    const std::string path = InfPath(inf);
    return m_dialog.SetupRunAction(path.c_str(), action, vendorId, deviceId);
  }

  const char* LastMessage() {
    std::lock_guard guard(m_lock);
    m_messageCopy = m_dialog.LastMessage();
    return m_messageCopy.c_str();
  }

  bool IsRebootNeeded() {
    std::lock_guard guard(m_lock);
    return m_dialog.IsRebootNeeded();
  }

 private:
  // The path itself, or the library's string of that id.
  static std::string InfPath(const char* inf) {
    if (reinterpret_cast<std::uintptr_t>(inf) >= kFirstAddress) return inf;
    char path[260] = {};
    const plat::ModuleHandle self = plat::module_from_address(reinterpret_cast<const void*>(&InfPath));
    plat::load_string(self, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(inf)), path, sizeof path);
    return path;
  }

  std::mutex m_lock;
  CNtsetupDlg m_dialog;
  std::string m_messageCopy;
};

CMenskApp theApp;

}  // namespace

MENSK_API std::int32_t qelStartSetup(const char* inf, std::int32_t action) {
  return theApp.StartSetup(inf, action, nullptr, nullptr);
}

MENSK_API std::int32_t qelStartSetupEx(const char* inf, std::int32_t action, std::uint32_t* vendorId,
                                       std::uint32_t* deviceId) {
  return theApp.StartSetup(inf, action, vendorId, deviceId);
}

MENSK_API const char* qelGetLastMessage() { return theApp.LastMessage(); }

MENSK_API std::int32_t MenskIsRebootNeeded() { return theApp.IsRebootNeeded() ? 1 : 0; }
