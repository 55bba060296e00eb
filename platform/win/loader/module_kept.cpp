#include <dlfcn.h>

#include <mutex>

#include "platform/win/loader/library.h"

namespace plat {

// The system's loader keeps a module it is told not to delete for the rest
// of the process; a module that is the program itself is kept anyway.
void keep_this_module_loaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&keep_this_module_loaded), &info) != 0 && info.dli_fname != nullptr)
      ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

}  // namespace plat
