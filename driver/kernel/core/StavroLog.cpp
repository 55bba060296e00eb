/*
 * Defines the global log link and the function every log line goes through: the line is formatted
 * locally, then handed to the outside log driver if it is bound.
 */
#include "driver/kernel/core/StavroLog.h"

#include <cstdarg>
#include <cstdio>

#include "driver/kernel/core/StavroGlobals.h"

StavroLogLink g_StavroLog{};

void KernelLogPrint(std::uint32_t level, const char* sourcePath, std::uint32_t line, const char* format,
                    ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!g_StavroLog.bound.load() || g_StavroLog.face.log == nullptr) return;
  g_StavroLog.face.log(level, sourcePath, line, text);
}
