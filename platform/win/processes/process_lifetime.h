// Objects a module makes once and keeps for the rest of the process (never
// destroyed, so that threads still running while the program exits find
// them). A module that is unloaded before the process ends leaves them
// behind on purpose; the leak checker of a sanitizer build is told so.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define PLAT_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLAT_LEAK_CHECKER 1
#endif

#if defined(PLAT_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace plat {

template <class T>
T* keep_for_process(T* object) {
#if defined(PLAT_LEAK_CHECKER)
  __lsan_ignore_object(object);
#endif
  return object;
}

}  // namespace plat
