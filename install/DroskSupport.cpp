/*
 * Implements the helpers the exports share. The error box formats into a fixed buffer and has no
 * owner window. Service handles are closed by reset and by the destructor, and a service's key
 * path is built in a fixed array.
 */
#include "install/DroskSupport.h"

#include <cstdarg>
#include <cstdio>

#include "install/DroskMessages.h"
#include "platform/win/dialogs/message_box.h"
#include "platform/win/services/services.h"

void ShowSetupError(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  // A text longer than 1023 characters is cut short, still ending in a NUL.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  plat::message_box(nullptr, text, kDroskErrorCaption, plat::kMbOk | plat::kMbIconError);
}

ScHandle::~ScHandle() { reset(plat::kNullHandle); }

void ScHandle::reset(plat::Handle handle) {
  // The old handle is closed before the new one is taken; the destructor resets to null.
  if (m_handle != plat::kNullHandle) plat::close_service_handle(m_handle);
  m_handle = handle;
}

bool FormatServiceKeyPath(const char* serviceName, ServiceKeyPath& path) {
  const int length = std::snprintf(path.data(), path.size(), "%s\\%s", kDroskServicesKey, serviceName);
  // A name that leaves no room for the NUL answers false.
  return length >= 0 && static_cast<std::size_t>(length) < path.size();
}
