// Messages and contiguous buffers through the memory library "QelMem.dll".
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sdk/sdk_internal.h"
#include "platform/win/loader/library.h"

namespace qelapi::sdk {

namespace {

// Holds the memory library's entry points once they are bound. The flag is set true only when all
// eight were found, so callers test bind_memory_library() before calling any pointer here.
struct MemoryLibrary {
  std::once_flag once;
  bool bound = false;
  qelmem::QelMemAllocMsgFn alloc = nullptr;
  qelmem::QelMemFreeMsgFn free = nullptr;
  qelmem::QelMemGetMsgSizeFn size_of = nullptr;
  qelmem::QelMemMapUserToKernelFn to_reference = nullptr;
  qelmem::QelMemGiveMsgFn give = nullptr;
  qelmem::QelMemTakeMsgFn take = nullptr;
  qelmem::QelMemAllocBufferExFn alloc_buffer = nullptr;
  qelmem::QelMemFreeBufferFn free_buffer = nullptr;
};

// Built on first call and never deleted, so the bound pointers stay usable from any code that runs
// while the process shuts down.
MemoryLibrary& memory() {
  static MemoryLibrary* instance = new MemoryLibrary;  // the library stays loaded
  return *instance;
}

// Stores whatever get_proc_address returns, cast to the entry point's type; the caller decides
// from the stored pointers whether binding worked.
template <typename Fn>
void bind(plat::ModuleHandle module, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(plat::get_proc_address(module, name));
}

}  // namespace

// Loading and binding run once per process. If the load fails, the flag stays false and every
// later call returns false with no retry and no further log line.
bool bind_memory_library() {
  MemoryLibrary& m = memory();
  std::call_once(m.once, [&m] {
    plat::ModuleHandle module = plat::load_library(qelmem::kLibraryName);
    if (module == nullptr) {
      log_line(0, __LINE__, "cannot load QelMem.dll");
      return;
    }
    bind(module, "QelMemAllocMsg", &m.alloc);
    bind(module, "QelMemFreeMsg", &m.free);
    bind(module, "QelMemGetMsgSize", &m.size_of);
    bind(module, "QelMemMapUserToKernel", &m.to_reference);
    bind(module, "QelMemGiveMsg", &m.give);
    bind(module, "QelMemTakeMsg", &m.take);
    bind(module, "QelMemAllocBufferEx", &m.alloc_buffer);
    bind(module, "QelMemFreeBuffer", &m.free_buffer);
    // One missing export leaves the whole library unused, because every caller relies on this
    // single flag.
    m.bound = m.alloc && m.free && m.size_of && m.to_reference && m.give && m.take && m.alloc_buffer && m.free_buffer;
  });
  return m.bound;
}

// Sizes smaller than a message header are refused before the library is even bound. The header
// records the size that was asked for, which can be smaller than the block the library hands back;
// within_block compares the two.
void* alloc_message(std::uint32_t size) {
  void* message = nullptr;
  std::uint64_t reference = 0;
  if (size < sizeof(QelSdkMessageHeader) || !bind_memory_library()) return nullptr;
  if (!memory().alloc(size, &message, &reference)) return nullptr;
  header(message)->size = size;
  return message;
}

void free_message(void* message) {
  if (message != nullptr && bind_memory_library()) memory().free(message);
}

// Returns 0 when the library is not bound, and valid_message treats a zero reference as "not a
// message".
std::uint64_t reference_of(void* message) {
  return bind_memory_library() ? memory().to_reference(message) : 0;
}

// Succeeds only when the library's give returns exactly 1; any other value counts as a failure.
bool give_message(void* message, const plat::ProcessIdentity& receiver) {
  return bind_memory_library() && memory().give(message, receiver.pid, receiver.start_time) == 1;
}

void* take_message(const InboxEntry& entry, const plat::ProcessIdentity& receiver) {
  void* message =
      bind_memory_library() ? memory().take(entry.reference, receiver.pid, receiver.start_time) : nullptr;
  // Covers both an unbound library and a take that found nothing: the message is logged and
  // dropped.
  if (message == nullptr) {
    log_line(1, __LINE__,
             "a message process " + std::to_string(entry.sender.pid) + " sent to process " +
                 std::to_string(receiver.pid) + " is not in its block any more: dropped");
    return nullptr;
  }
  // Whatever its sender wrote, a message taken over from another process says so.
  if (memory().size_of(message) >= offsetof(QelSdkMessageHeader, source))
    header(message)->flags |= kMessageFromOtherProcess;
  return message;
}

QelSdkMessageHeader* header(void* message) { return static_cast<QelSdkMessageHeader*>(message); }

// The library must map the pointer to a nonzero reference before its header is read at all, and
// the header must claim at least a header's size.
bool valid_message(void* message) {
  return message != nullptr && bind_memory_library() && memory().to_reference(message) != 0 &&
         header(message)->size >= sizeof(QelSdkMessageHeader);
}

// For example, a header that claims 200 bytes in a 128-byte block is logged and refused, while 128
// bytes in that same block passes.
bool within_block(void* message) {
  if (!bind_memory_library()) return false;
  const std::uint32_t block = memory().size_of(message);
  const std::uint32_t size = header(message)->size;
  if (size <= block) return true;
  log_line(0, __LINE__, "a message of " + std::to_string(size) + " bytes in a block of " + std::to_string(block) +
                            " refused");
  return false;
}

// Always consumes the request: it is freed whether or not an answer is sent. An answer goes out
// only for a request that is neither an answer nor marked no-answer and that carries a transaction
// id. The answer is header-only, with the status in command and source and destination swapped. If
// allocating the answer fails, the result is still kSdkOk.
std::uint32_t answer_with_status(void* request, std::uint32_t status) {
  QelSdkMessageHeader* h = header(request);
  bool wanted = (h->flags & (kMessageIsAnswer | kMessageNoAnswer)) == 0 && h->transaction != 0;
  void* answer = wanted ? alloc_message(sizeof(QelSdkMessageHeader)) : nullptr;
  if (answer != nullptr) {
    QelSdkMessageHeader* a = header(answer);
    *a = *h;
    a->size = sizeof(QelSdkMessageHeader);
    a->flags = kMessageIsAnswer;
    a->source = h->destination;
    a->destination = h->source;
    a->command = status;
    a->error_text = 0;
  }
  free_message(request);
  return answer != nullptr ? route(answer) : kSdkOk;
}

}  // namespace qelapi::sdk

using namespace qelapi;
using namespace qelapi::sdk;

// A null result from a size below the header is reported as a bad argument. Any other null result,
// an unbound library included, is reported as no memory.
QELAPI_EXPORT std::uint32_t QelManAllocMessage(std::uint32_t size, void** message) {
  if (message == nullptr) return kSdkBadArgument;
  *message = alloc_message(size);
  if (*message == nullptr) return size < sizeof(QelSdkMessageHeader) ? kSdkBadArgument : kSdkNoMemory;
  header(*message)->source = kClientAddress;
  return kSdkOk;
}

QELAPI_EXPORT std::uint32_t QelManFreeMessage(void* message) {
  if (!valid_message(message)) return kSdkBadArgument;
  free_message(message);
  return kSdkOk;
}

// The whole request header is copied first, so fields not overwritten below, the transaction among
// them, carry over into the answer. The size is the answer's own size, not the request's.
QELAPI_EXPORT std::uint32_t QelManAllocAnswer(const void* request, std::uint32_t size, void** answer) {
  if (answer == nullptr || !valid_message(const_cast<void*>(request))) return kSdkBadArgument;
  *answer = alloc_message(size);
  if (*answer == nullptr) return size < sizeof(QelSdkMessageHeader) ? kSdkBadArgument : kSdkNoMemory;
  const QelSdkMessageHeader* r = static_cast<const QelSdkMessageHeader*>(request);
  QelSdkMessageHeader* a = header(*answer);
  *a = *r;
  a->size = size;
  a->flags = kMessageIsAnswer;
  a->source = r->destination;
  a->destination = r->source;
  a->command = 0;
  a->error_text = 0;
  return kSdkOk;
}

// A size of zero is refused. The lowest, highest and alignment values are passed to the library
// unchanged.
QELAPI_EXPORT std::uint32_t QelManAllocContigBufferEx(std::uint32_t size, std::uint32_t lowest,
                                                      std::uint32_t highest, std::uint64_t alignment,
                                                      qelmem::QelMemContigBuffer* out) {
  if (out == nullptr || size == 0) return kSdkBadArgument;
  if (!bind_memory_library()) return kSdkFailed;
  return memory().alloc_buffer(size, lowest, highest, alignment, out) ? kSdkOk : kSdkNoMemory;
}

// A refusal from the library is reported as a bad argument.
QELAPI_EXPORT std::uint32_t QelManFreeContigBuffer(void* user_address) {
  if (!bind_memory_library()) return kSdkFailed;
  return memory().free_buffer(user_address) ? kSdkOk : kSdkBadArgument;
}
