// The memory driver's user-mode device: each open handle keeps what it was
// given (contiguous blocks, locks, physical pages) and gives it all back when
// it is closed, which the transport also does for a process that died.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/kernel/io/client.h"
#include "platform/kernel/io/irp.h"
#include "platform/kernel/io/objects.h"
#include "platform/kernel/drivers/outside_drivers.h"
#include "platform/kernel/memory/physical_memory.h"
#include "platform/kernel/drivers/qelmem.h"
#include "platform/kernel/drivers/qelmem_user.h"

namespace plat::kernel {

namespace {

// Serves two roles: the upper bus-address limit used when a request gives highest 0, and the
// largest size one contiguous request may ask for.
constexpr std::uint64_t kBelow4G = 0xFFFFFFFFull;

// Per-handle record of what the handle was given. dispatch_create allocates it and stores it in
// the file object's context, and dispatch_close releases everything in it and deletes it. The
// owner is matched on both pid and start time, so a later process that reuses a pid does not
// match.
struct OpenState {
  ProcessIdentity owner{};
  // Guards the three maps and next_lock_id. dispatch_user_control holds it for every request
  // except QueryHeld.
  std::mutex mutex;
  std::map<std::uint64_t, ContiguousBlock> blocks;  // by bus address
  // Owns nothing itself: each pointer goes back to physmem_unlock_client exactly once, either from
  // unlock_pages or unlock_all.
  std::map<std::uint64_t, LockedBuffer*> locks;     // by lock id
  std::map<std::uint64_t, ContiguousBlock> pages;   // by page number
  // Lock ids start at 1 and are never reused within one handle.
  std::uint64_t next_lock_id = 1;
};

// Every open handle, so that a process's holdings can be looked up across its
// handles (each module of a process may open the device itself). Taken alone,
// or before one handle's mutex.
struct OpenStates {
  std::mutex mutex;
  std::set<OpenState*> all;
};
// A function-local static, created on first use and shared by every handle.
OpenStates& open_states() {
  static OpenStates states;
  return states;
}

// Returns null when there is no file object, or when close has already cleared its context.
OpenState* state_of(Irp* irp) {
  FileObject* file = get_current_stack_location(irp)->file;
  return file ? static_cast<OpenState*>(file->context) : nullptr;
}

// Reports the byte count only on success, so a failed request reports 0 bytes whatever was written
// into the buffer.
NtStatus finish(Irp* irp, NtStatus status, std::uint64_t information = 0) {
  irp->io_status.status = status;
  irp->io_status.information = nt_success(status) ? information : 0;
  complete_request(irp, kIoNoIncrement);
  return status;
}

// For example, highest 0 becomes 0xFFFFFFFF, while any other value is passed through unchanged.
std::uint64_t limit_of(std::uint64_t highest) { return highest == 0 ? kBelow4G : highest; }

// Input and output share the one buffered system buffer, so each handler must finish reading its
// input before it writes any output.
struct Request {
  std::byte* buffer;
  std::uint32_t in;
  std::uint32_t out;
  template <typename T>
  bool read(T* value) const {
    // Fails when the input is shorter than T, so a truncated record is never read past its end.
    if (in < sizeof(T) || buffer == nullptr) return false;
    std::memcpy(value, buffer, sizeof(T));
    return true;
  }
};

NtStatus query_arena(const Request& r, std::uint64_t* information) {
  const ClientInfo* client = current_client();
  if (r.out < sizeof(QelMemArenaInfo) || client == nullptr) return kStatusBufferTooSmall;
  QelMemArenaInfo info{kArenaBase, physmem_arena_size(), client->arena_view};
  // A client with no arena view, or an arena of size 0, gets NotSupported rather than a record of
  // zeros.
  if (info.user_view == 0 || info.size == 0) return kStatusNotSupported;
  std::memcpy(r.buffer, &info, sizeof info);
  *information = sizeof info;
  return kStatusSuccess;
}

NtStatus alloc_contig(OpenState& s, const Request& r, std::uint64_t* information) {
  QelMemContigRequest req{};
  const ClientInfo* client = current_client();
  if (!r.read(&req) || r.out < sizeof(QelMemContigAnswer) || client == nullptr)
    return kStatusInvalidParameter;
  // The power-of-two test also passes 0, because 0 & (0 - 1) is 0. It accepts 4096 and rejects 3,
  // because 3 & 2 is 2.
  if (req.size == 0 || req.size > kBelow4G || req.alignment > kPageSize ||
      (req.alignment & (req.alignment - 1)) != 0)
    return kStatusInvalidParameter;
  ContiguousBlock block{};
  if (!physmem_allocate(req.size, limit_of(req.highest), &block)) return kStatusNoMemory;
  // The lower limit is checked only after allocating. A block below it is given back and the
  // request fails, with no retry.
  if (block.physical < req.lowest) {
    physmem_free(block);
    return kStatusNoMemory;
  }
  // Keyed by the exact first-byte address returned in the answer, which is the only address
  // free_contig accepts.
  s.blocks[block.physical] = block;
  QelMemContigAnswer answer{block.physical, physmem_client_address(*client, block.physical), block.size};
  std::memcpy(r.buffer, &answer, sizeof answer);
  *information = sizeof answer;
  return kStatusSuccess;
}

NtStatus free_contig(OpenState& s, const Request& r) {
  std::uint64_t physical = 0;
  if (!r.read(&physical)) return kStatusInvalidParameter;
  auto it = s.blocks.find(physical);
  if (it == s.blocks.end()) return kStatusInvalidParameter;
  physmem_free(it->second);
  s.blocks.erase(it);
  return kStatusSuccess;
}

NtStatus lock_pages(OpenState& s, const Request& r, std::uint64_t* information) {
  QelMemLockRequest req{};
  const ClientInfo* client = current_client();
  // The last test rejects a range whose end wraps past 2^64.
  if (!r.read(&req) || client == nullptr || req.size == 0 || req.address == 0 ||
      req.address + req.size < req.address)
    return kStatusInvalidParameter;
  // Counts every 4096-byte page the range touches. For example, address 0x1FF0 with size 0x20
  // gives (0xFF0 + 0x20 + 0xFFF) / 0x1000 = 2 pages.
  std::uint64_t pages = (req.address % kPageSize + req.size + kPageSize - 1) / kPageSize;
  // The room for the answer and all bus addresses is checked before locking, so a short buffer
  // never leaves a lock that would have to be undone.
  if (r.out < sizeof(QelMemLockAnswer) + pages * 8) return kStatusBufferTooSmall;
  std::vector<std::uint64_t> bus_pages;
  LockedBuffer* locked = nullptr;
  if (!physmem_lock_client(*client, req.address, req.size, &bus_pages, &locked))
    return kStatusAccessViolation;
  // An id is consumed only after the lock succeeds.
  std::uint64_t id = s.next_lock_id++;
  s.locks[id] = locked;
  QelMemLockAnswer answer{id, bus_pages.size()};
  std::memcpy(r.buffer, &answer, sizeof answer);
  std::memcpy(r.buffer + sizeof answer, bus_pages.data(), bus_pages.size() * 8);
  *information = sizeof answer + bus_pages.size() * 8;
  return kStatusSuccess;
}

NtStatus unlock_pages(OpenState& s, const Request& r) {
  std::uint64_t id = 0;
  if (!r.read(&id)) return kStatusInvalidParameter;
  auto it = s.locks.find(id);
  if (it == s.locks.end()) return kStatusInvalidParameter;
  physmem_unlock_client(it->second);
  s.locks.erase(it);
  return kStatusSuccess;
}

void unlock_all(OpenState& s) {
  // Shared by UnlockAllPages and close. The map is cleared afterward so no lock is released twice.
  for (auto& [id, locked] : s.locks) physmem_unlock_client(locked);
  s.locks.clear();
}

NtStatus alloc_pages(OpenState& s, const Request& r, std::uint64_t* information) {
  QelMemPagesRequest req{};
  if (!r.read(&req) || req.count == 0 || req.count > kQelMemMaxPagesPerRequest) return kStatusInvalidParameter;
  // For example, 65536 pages need 8 + 524288 bytes of output.
  if (r.out < 8 + req.count * 8) return kStatusBufferTooSmall;
  std::uint64_t granted = 0;
  // Page numbers start at byte 8. The first 8 bytes hold the granted count, which is written only
  // after the loop.
  auto* numbers = reinterpret_cast<std::uint64_t*>(r.buffer + 8);
  while (granted < req.count) {
    ContiguousBlock page{};
    // Pages are taken one at a time, so they are generally not contiguous. The first failure ends
    // the loop, and a partial grant still succeeds.
    if (!physmem_allocate(kPageSize, limit_of(req.highest), &page)) break;
    if (page.physical < req.lowest) {
      physmem_free(page);
      break;
    }
    std::uint64_t number = page.physical / kPageSize;
    s.pages[number] = page;
    std::memcpy(numbers + granted, &number, 8);
    ++granted;
  }
  // Nothing was kept, so there is nothing to undo.
  if (granted == 0) return kStatusNoMemory;
  std::memcpy(r.buffer, &granted, 8);
  *information = 8 + granted * 8;
  return kStatusSuccess;
}

// Frees the pages this handle holds among those named; the others are left
// alone (they may be another process's).
NtStatus free_pages(OpenState& s, const Request& r, std::uint64_t* information) {
  // The input must be a non-empty whole number of u64 page numbers.
  if (r.in == 0 || r.in % 8 != 0 || r.out < 8) return kStatusInvalidParameter;
  // Copied out first, because the freed count written below overwrites the first 8 bytes of the
  // same buffer.
  std::vector<std::uint64_t> numbers(r.in / 8);
  std::memcpy(numbers.data(), r.buffer, r.in);
  std::uint64_t freed = 0;
  for (std::uint64_t number : numbers) {
    auto it = s.pages.find(number);
    if (it == s.pages.end()) continue;
    physmem_free(it->second);
    s.pages.erase(it);
    ++freed;
  }
  std::memcpy(r.buffer, &freed, 8);
  *information = 8;
  // Any named page this handle does not hold makes the status InvalidParameter, even though the
  // held ones were still freed.
  return freed == numbers.size() ? kStatusSuccess : kStatusInvalidParameter;
}

// Whether [start, end) lies in what one handle holds from `at` on: the end of
// the piece covered there, or `at` when nothing covers it.
std::uint64_t covered_from(OpenState& s, std::uint64_t at) {
  // upper_bound followed by a step back finds the block with the greatest start not above at. For
  // example, a block at 0x10000 of size 0x3000 with at = 0x11800 returns 0x13000.
  auto block = s.blocks.upper_bound(at);
  if (block != s.blocks.begin()) {
    --block;
    if (at < block->first + block->second.size) return block->first + block->second.size;
  }
  // Otherwise the single page holding at is checked. For example, at = 0x25010 is page 0x25 and
  // returns 0x26000.
  if (s.pages.count(at / kPageSize) != 0) return (at / kPageSize + 1) * kPageSize;
  return at;
}

NtStatus query_held(const Request& r, std::uint64_t* information) {
  QelMemRangeRequest req{};
  const ClientInfo* client = current_client();
  if (!r.read(&req) || r.out < sizeof(std::uint32_t) || client == nullptr || req.size == 0 ||
      req.physical + req.size < req.physical)
    return kStatusInvalidParameter;
  const std::uint64_t end = req.physical + req.size;
  std::uint64_t at = req.physical;
  OpenStates& states = open_states();
  // The global mutex is held for the whole walk, so no handle can be closed and deleted during it.
  // Each handle's mutex is taken inside it, which keeps the global-before-handle order.
  std::lock_guard all(states.mutex);
  bool moved = true;
  // Stops once the whole range is covered, or when a full pass over the handles advances nothing.
  while (at < end && moved) {
    moved = false;
    for (OpenState* s : states.all) {
      if (s->owner.pid != client->process.pid || s->owner.start_time != client->process.start_time) continue;
      std::lock_guard one(s->mutex);
      const std::uint64_t next = covered_from(*s, at);
      if (next != at) {
        at = next;
        moved = true;
        // After progress the scan restarts from the first handle, because the next piece may
        // belong to any handle of the process.
        break;
      }
    }
  }
  // Answers 1 only when coverage reached the end of the range with no gap.
  const std::uint32_t held = at >= end ? 1 : 0;
  std::memcpy(r.buffer, &held, sizeof held);
  *information = sizeof held;
  return kStatusSuccess;
}

NtStatus dispatch_user_control(DeviceObject*, Irp* irp) {
  OpenState* s = state_of(irp);
  const auto& p = get_current_stack_location(irp)->parameters.device_io_control;
  if (s == nullptr) return finish(irp, kStatusInvalidDeviceRequest);
  Request r{static_cast<std::byte*>(irp->system_buffer), p.input_buffer_length, p.output_buffer_length};
  std::uint64_t information = 0;
  NtStatus status = kStatusInvalidDeviceRequest;
  // Looks at every handle of the process, so it takes no handle's mutex first.
  if (p.io_control_code == kQelMemQueryHeld) {
    status = query_held(r, &information);
    return finish(irp, status, information);
  }
  // Serializes all other requests on one handle against each other and against QueryHeld's scan of
  // this handle.
  std::lock_guard guard(s->mutex);
  switch (p.io_control_code) {
    case kQelMemQueryArena: status = query_arena(r, &information); break;
    case kQelMemAllocContig: status = alloc_contig(*s, r, &information); break;
    case kQelMemFreeContig: status = free_contig(*s, r); break;
    case kQelMemLockPages: status = lock_pages(*s, r, &information); break;
    case kQelMemUnlockPages: status = unlock_pages(*s, r); break;
    case kQelMemUnlockAllPages: unlock_all(*s); status = kStatusSuccess; break;
    case kQelMemAllocPages: status = alloc_pages(*s, r, &information); break;
    case kQelMemFreePages: status = free_pages(*s, r, &information); break;
    default: break;
  }
  return finish(irp, status, information);
}

NtStatus dispatch_create(DeviceObject*, Irp* irp) {
  FileObject* file = get_current_stack_location(irp)->file;
  if (file != nullptr) {
    // Created even when no client is known; the owner then keeps its default value.
    auto* s = new OpenState;
    if (const ClientInfo* client = current_client()) s->owner = client->process;
    file->context = s;
    OpenStates& states = open_states();
    std::lock_guard all(states.mutex);
    states.all.insert(s);
  }
  return finish(irp, kStatusSuccess);
}

NtStatus dispatch_close(DeviceObject*, Irp* irp) {
  FileObject* file = get_current_stack_location(irp)->file;
  if (auto* s = file ? static_cast<OpenState*>(file->context) : nullptr) {
    {
      OpenStates& states = open_states();
      std::lock_guard all(states.mutex);
      // Removed from the set first, so QueryHeld cannot reach this state while it is being
      // released and deleted.
      states.all.erase(s);
    }
    unlock_all(*s);
    for (auto& [physical, block] : s->blocks) physmem_free(block);
    for (auto& [number, page] : s->pages) physmem_free(page);
    delete s;
    file->context = nullptr;
  }
  return finish(irp, kStatusSuccess);
}

}  // namespace

// Routes create, close and device control to this file's handlers, then links the user-visible
// name to the device.
NtStatus qelmem_user_device_start(DriverObject* driver) {
  driver->major_function[kMajorCreate] = dispatch_create;
  driver->major_function[kMajorClose] = dispatch_close;
  driver->major_function[kMajorDeviceControl] = dispatch_user_control;
  KernelString link{}, target{};
  init_kernel_string(&link, kQelMemLinkName);
  init_kernel_string(&target, kQelMemDeviceName);
  return create_symbolic_link(&link, &target);
}

}  // namespace plat::kernel
