// An open registry key of the device manager, closed when it goes.
#pragma once

#include "platform/win/registry/registry.h"

struct OpenRegistryKey {
  plat::RegistryKey* key = nullptr;

  OpenRegistryKey() = default;
  ~OpenRegistryKey() {
    if (key != nullptr) plat::reg_close_key(key);
  }
  OpenRegistryKey(const OpenRegistryKey&) = delete;
  OpenRegistryKey& operator=(const OpenRegistryKey&) = delete;
};
