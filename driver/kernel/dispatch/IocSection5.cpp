// Section 5: messages and events.
#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/messages/MessageRequests.h"

// Passes every argument unchanged to EventIoctlHandler; no request context, length check or status
// word is made here before the call.
QelHwStatus Yat_Ioc_Section5(YatManagerExtension* manager, std::uint32_t code, void* input,
                             std::uint32_t inputLength, void* output, std::uint32_t outputLength) {
  return EventIoctlHandler(manager, code, input, inputLength, output, outputLength);
}
