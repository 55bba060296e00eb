/*
 * Sends client callbacks to a server as commands 1005 and 1012, and calls a callback of this
 * process directly. The sending stubs check every argument first and refuse through CAPIMAN_REFUSE
 * before any byte is built. They then lay out a payload vector that starts with the raw bytes of
 * the server handle. Exchange hands that vector to QelCapiExchange, whose fill step copies it
 * right after the message header. Busy retry is off and no unpack step is given, so the caller
 * gets only the answer's status, a busy one included.
 */
#include "source/QelAPI/capi/QelCapiCallback.h"

#include <cstring>
#include <vector>

#include "platform/win/loader/library.h"
#include "platform/win/memory/memory_probe.h"
#include "source/QelAPI/capi/QelCapiExchange.h"
#include "source/QelAPI/capi/QelCapiManSend.h"

namespace {

constexpr QelStatus kNotAServer = 0x3001501;
constexpr std::uint32_t kCallbackCommand = 1005;
constexpr std::uint32_t kFunctionCommand = 1012;
// Message offset 88 counted from the payload, which begins right after the header; the resize
// below zero-fills the gap after the value field up to this offset.
constexpr std::uint32_t kDescriptorAt = 88 - 36;  // from the payload's start
// The record on the wire is 28 bytes of leading fields plus the words array; the static_assert
// below checks that words fills the last 36 of the 64 bytes.
constexpr std::uint32_t kDescriptorBytes = 64;

// A client's callback: (context, event type, event count) -> its result, not looked at.
using QelClientCallback = std::uint32_t (*)(std::uint64_t context, std::uint32_t eventType, std::uint32_t eventCount);

bool IsServer(const QelHandle* handle) { return HandleIsReadable(handle) && handle->tag == kQelTagServer; }

// A data argument of `size` bytes: absent 0x36, not readable 0x32, with its position.
QelStatus CheckData(const void* data, std::uint64_t size, std::uint32_t position) {
  // A zero size passes even for a null pointer, so a caller must not copy from the pointer when
  // its size is zero.
  if (size == 0) return QEL_OK;
  // The position lands in bits 8-15: position 6 with a null pointer gives kQelModuleManager |
  // 0x636.
  if (data == nullptr) return kQelModuleManager | (position << 8) | 0x36u;
  return plat::memory_readable(data, size) ? QEL_OK : kQelModuleManager | (position << 8) | 0x32u;
}

// The exchange sizes the request as the header plus the payload, so the whole vector fits right
// after the header.
void FillBytes(const void* context, QelMessageHeader* request) {
  const auto* bytes = static_cast<const std::vector<std::uint8_t>*>(context);
  std::memcpy(request + 1, bytes->data(), bytes->size());
}

template <typename T>
void Append(std::vector<std::uint8_t>& bytes, const T& value) {
  // Copies the object's bytes as they sit in memory, in host byte order and with any padding
  // inside the type; nothing is converted.
  const auto* at = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), at, at + sizeof value);
}

QelStatus Exchange(const QelHandle* server, std::uint32_t command, const std::vector<std::uint8_t>& payload) {
  // The payload is only borrowed through fillContext; this works because the exchange fills the
  // request and finishes inside this call.
  const QelCapiCall call{server->server,
                         command,
                         static_cast<std::uint32_t>(sizeof(QelMessageHeader) + payload.size()),
                         false,
                         GetCommTimeout(),
                         FillBytes,
                         &payload,
                         nullptr,
                         nullptr};
  return QelCapiExchange(call);
}

}  // namespace

QelStatus QelManSendCallback(const QelHandle* server, std::uint32_t, std::uint64_t callback, std::uint64_t context,
                             std::uint32_t eventType, std::uint32_t eventCount) {
  // The id argument is unused; after the handle come the 8-byte callback and context, then the
  // 4-byte event type and count.
  if (!IsServer(server)) return CAPIMAN_REFUSE(kNotAServer);
  if (callback == 0) return CAPIMAN_REFUSE(0x3000236);
  std::vector<std::uint8_t> payload;
  Append(payload, *server);
  Append(payload, callback);
  Append(payload, context);
  Append(payload, eventType);
  Append(payload, eventCount);
  return Exchange(server, kCallbackCommand, payload);
}

QelStatus QelManCallCallbackHere(std::uint64_t callback, std::uint64_t context, std::uint32_t eventType,
                                 std::uint32_t eventCount) {
  if (callback == 0) return CAPIMAN_REFUSE(0x3000236);
  // The address is checked before the lock, so a callback outside this process's module code is
  // refused without a log line and without waiting for the lock.
  const auto* code = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(callback));
  if (!plat::address_in_module_code(code)) return kQelApiNotRegistered;
  if (!ApiLock()) return kQelCapiLockNotHad;
  // The callback's result is discarded, and the API lock stays held until it returns.
  reinterpret_cast<QelClientCallback>(static_cast<std::uintptr_t>(callback))(context, eventType, eventCount);
  ApiUnlock();
  return QEL_OK;
}

QelStatus QelManCallServerFunctionEx(const QelHandle* server, std::uint32_t, std::uint64_t function,
                                     std::uint64_t context, std::uint32_t value,
                                     const QelEventDescriptor* descriptor, const std::uint32_t* array,
                                     const void* block) {
  if (!IsServer(server)) return CAPIMAN_REFUSE(kNotAServer);
  if (function == 0) return CAPIMAN_REFUSE(0x3000236);
  // The descriptor is checked before the array and the block because their sizes are read from it.
  if (descriptor == nullptr) return CAPIMAN_REFUSE(0x3000536);
  if (!plat::memory_readable(descriptor, sizeof *descriptor)) return CAPIMAN_REFUSE(0x3000535);
  // The array and the block are read for as many bytes as the record says.
  if (const QelStatus status = CheckData(array, 4ull * descriptor->count, 6); status != QEL_OK)
    return CAPIMAN_REFUSE(status);
  if (const QelStatus status = CheckData(block, descriptor->words[8], 7); status != QEL_OK)
    return CAPIMAN_REFUSE(status);
  std::vector<std::uint8_t> payload;
  Append(payload, *server);
  Append(payload, function);
  Append(payload, context);
  Append(payload, value);
  payload.resize(kDescriptorAt);
  // Fields are appended one after another, so no padding between them reaches the wire.
  Append(payload, descriptor->word0);
  Append(payload, descriptor->count);
  Append(payload, descriptor->flag);
  Append(payload, descriptor->value1);
  Append(payload, descriptor->value2);
  Append(payload, descriptor->words);
  static_assert(sizeof descriptor->words == kDescriptorBytes - 28);
  const auto* arrayBytes = reinterpret_cast<const std::uint8_t*>(array);
  // The guards are needed because a null array or block passes CheckData when its size is 0. The
  // 4ull keeps the byte count in 64 bits. For example, count 3 and words[8] 10 add 12 array bytes
  // and then 10 block bytes after the record.
  if (descriptor->count != 0) payload.insert(payload.end(), arrayBytes, arrayBytes + 4ull * descriptor->count);
  const auto* blockBytes = static_cast<const std::uint8_t*>(block);
  if (descriptor->words[8] != 0) payload.insert(payload.end(), blockBytes, blockBytes + descriptor->words[8]);
  return Exchange(server, kFunctionCommand, payload);
}
