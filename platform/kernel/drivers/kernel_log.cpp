/*
 * Forwards kernel-host log lines to the machine log. Driver lines keep their module, source file
 * and line, and a null text is logged as empty. The host's own lines are printf-formatted into a
 * 512-byte buffer and labeled "kernel-host" with no source or line.
 */
#include "platform/kernel/drivers/kernel_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/support/machine_log.h"

namespace plat::kernel {

void kernel_log_line(std::uint32_t level, const char* module, const char* source, std::uint32_t line,
                     const char* text) {
  plat::support::append_log_line(level, module, source, line, text ? text : "");
}

void host_log(std::uint32_t level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer line to 511 characters and always terminates it.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  plat::support::append_log_line(level, "kernel-host", nullptr, 0, text);
}

}  // namespace plat::kernel
