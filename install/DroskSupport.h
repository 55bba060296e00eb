// What the library's exports share: its error box, handles that close
// themselves, and the path of a service's key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "install/Drosk.h"
#include "platform/win/objects/objects.h"
#include "platform/win/registry/registry.h"

// Shows the "Installation Setup Error" box with the formatted text.
[[gnu::format(printf, 1, 2)]] void ShowSetupError(const char* format, ...);

// A service manager or service handle, closed when it goes.
class ScHandle {
 public:
  explicit ScHandle(plat::Handle handle = plat::kNullHandle) : m_handle(handle) {}
  ~ScHandle();
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  plat::Handle get() const { return m_handle; }
  explicit operator bool() const { return m_handle != plat::kNullHandle; }
  void reset(plat::Handle handle);

 private:
  plat::Handle m_handle;
};

struct RegistryKeyCloser {
  void operator()(plat::RegistryKey* key) const { plat::reg_close_key(key); }
};
using RegistryKeyHandle = std::unique_ptr<plat::RegistryKey, RegistryKeyCloser>;

using ServiceKeyPath = std::array<char, kDroskKeyPathSize>;

// kDroskServicesKey "\" <name> into `path`; false when it does not fit.
bool FormatServiceKeyPath(const char* serviceName, ServiceKeyPath& path);
