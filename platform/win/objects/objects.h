// Kernel objects shared by the processes of the machine that share a table:
// events, semaphores and mutexes, named or not, in the shared object table of
// the calling process's account (object_table.h: the machine owner's and
// root's processes share one, every other account has its own). A handle
// value names the same object in every process of that table, so a handle
// can be handed to another process (or to the kernel host) as a plain number.
//
// Reference counts are kept per process; a process that dies without closing
// loses its references when the table next looks (any create or open), and a
// mutex it held is taken by the next waiter with kWaitAbandoned0.
#pragma once

#include <cstdint>
#include <span>

#include "platform/win/objects/security.h"

namespace plat {

using Handle = std::uint64_t;
inline constexpr Handle kNullHandle = 0;

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWaitObject0 = 0x00000000u;
inline constexpr std::uint32_t kWaitAbandoned0 = 0x00000080u;
inline constexpr std::uint32_t kWaitTimeout = 0x00000102u;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::size_t kMaximumWaitObjects = 64;

// Longest object name, terminator excluded.
inline constexpr std::size_t kMaxObjectName = 259;

// Create functions open the existing object when the name is taken by one of
// the same kind (last error kErrorAlreadyExists, else kErrorSuccess); a name
// taken by another kind fails with kErrorInvalidHandle. A null or empty name
// makes an unnamed object. Failures answer kNullHandle and set the last error.
Handle create_event(const SecurityAttributes* attributes, bool manual_reset, bool initially_set,
                    const char* name);
Handle open_event(const char* name);
bool set_event(Handle event);
bool reset_event(Handle event);

// An unnamed event of the calling process's own, kept in its private table
// (object_table.h) rather than the machine's shared one: no other process or
// account reaches it, and a cut of the shared table's file leaves it as it
// was. It is set, reset, waited on (alone or with the shared table's
// objects), duplicated and closed as a shared event is, but only within the
// module that made it (each module links its own copy of the platform, with
// its own private table): for the wake-ups between a module's own threads,
// never for a handle given to another module or process.
Handle create_private_event(bool manual_reset, bool initially_set);

Handle create_semaphore(const SecurityAttributes* attributes, std::int32_t initial_count,
                        std::int32_t maximum_count, const char* name);
Handle open_semaphore(const char* name);
// Fails with kErrorTooManyPosts when the count would pass the maximum.
bool release_semaphore(Handle semaphore, std::int32_t release_count, std::int32_t* previous_count);

// Recursive: the owning thread may wait again; it releases as often as it took.
Handle create_mutex(const SecurityAttributes* attributes, bool initially_owned, const char* name);
Handle open_mutex(const char* name);
// Fails with kErrorNotOwner when the calling thread does not own the mutex.
bool release_mutex(Handle mutex);

// Events, semaphores, mutexes, processes and threads can be waited on.
// kWaitObject0, kWaitAbandoned0 (a mutex whose owner died), kWaitTimeout or
// kWaitFailed (bad handle: kErrorInvalidHandle).
std::uint32_t wait_for_object(Handle object, std::uint32_t timeout_ms);
// With wait_all false: kWaitObject0 + i for the first signalled object i, or
// kWaitAbandoned0 + i. With wait_all true: kWaitObject0 once all were taken at
// one instant. Up to kMaximumWaitObjects handles.
std::uint32_t wait_for_objects(std::span<const Handle> objects, bool wait_all,
                               std::uint32_t timeout_ms);

// Closes any handle of this process: kernel objects, sections, devices.
bool close_handle(Handle handle);
// Another reference of the calling process to the same object (same kinds as
// above); the value may equal the original, each reference is closed once.
Handle duplicate_handle(Handle handle);

// Handle values from bit 30 up belong to devices: close_handle passes them to
// the closer that the device module registers here.
inline constexpr Handle kFirstDeviceHandle = Handle{1} << 30;
void set_device_handle_closer(bool (*closer)(Handle));

// Handle values from bit 32 up belong to the kinds of handle that other
// services keep per process: bits 32..39 name the kind, the low 32 bits the
// handle within it. close_handle passes them to the kind's registered closer.
enum class HandleClass : std::uint32_t {
  kPipe = 1,
  kToken = 2,
  kFile = 3,
  kSnapshot = 4,
  kLogonProcess = 5,
  kServiceManager = 6,  // services.h: closed with close_service_handle only
  kService = 7,
  // Objects of the machine's kernel table and of a process's private table
  // (object_table.h): processes and threads, services; closed, waited on and
  // duplicated as the shared table's objects are.
  kKernelObject = 8,
  kPrivateObject = 9,
};
inline constexpr std::uint32_t kHandleClassCount = 256;
inline constexpr Handle handle_of_class(HandleClass kind, std::uint32_t index) {
  return Handle{static_cast<std::uint32_t>(kind)} << 32 | index;
}
inline constexpr std::uint32_t class_of_handle(Handle handle) {
  return static_cast<std::uint32_t>(handle >> 32) & (kHandleClassCount - 1);
}
void set_handle_closer(HandleClass kind, bool (*closer)(Handle));

// The kind of object behind a handle, or kNone. Processes and threads
// (process.h) are signalled once they have ended; a service's object holds
// its state for the service manager (services.h) and no caller gets its handle.
enum class ObjectKind : std::uint32_t {
  kNone = 0,
  kEvent = 1,
  kSemaphore = 2,
  kMutex = 3,
  kSection = 4,
  kProcess = 5,
  kThread = 6,
  kService = 8,
};
ObjectKind object_kind(Handle handle);

}  // namespace plat
