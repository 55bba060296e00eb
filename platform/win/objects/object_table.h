// The machine-wide object tables, all of one layout. Slots hold events,
// semaphores, mutexes, sections, processes, threads and services; a handle
// value is a slot index plus the slot's generation (and, for the kernel and
// private tables, their handle class), so it means the same object in every
// process that uses the table and goes stale once the object is gone.
//
// Which table holds what, and who may write it:
//  - the shared table of the calling process's account: events, semaphores,
//    mutexes and sections, which that account's processes share. The
//    machine's owner (machine.h) and root, the accounts that reach the
//    kernel host, share "objects.table" in the machine directory (a file of
//    the owner's that no one else may write, as "kernel.table" is); every
//    other account has one of its own, "objects.table" in its private folder
//    (account_sections.h), which no other account may open. So no account
//    reaches the objects another account's programs make and wait on, named
//    or not, whatever their security. Its lock is waited for
//    kSharedLockWaitMs at most. A process whose view of the file was cut
//    short (file_view_guard.h) refuses what the view held and maps the file
//    afresh; one whose file was replaced (the writer that replaces a file it
//    found unsound marks the old one retired, and a handle that names nothing
//    any more makes the process look whether the file is still the one it
//    mapped) maps the new file too, so every process, the kernel host among
//    them, follows the table its account's processes use.
//  - the kernel table ("kernel.table"): the process and thread objects of the
//    machine owner's processes (machine.h), with their exit codes, and the
//    services' records. Only processes that run as the owner or root write it
//    (a file of the owner's, no one else may write; opened without following
//    links and checked by owner, mode and link count); the others read the
//    service records there and nothing else.
//  - a process's private table, in its own memory (one per copy of the
//    platform, that is per module): the process and thread objects of a
//    process that does not run as the machine's owner, and the events a
//    module's own threads wake one another with (create_private_event), which
//    no other account can reach.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"

namespace plat::object_table {

inline constexpr std::uint32_t kCapacity = 4096;
inline constexpr std::uint32_t kMaxHolders = 64;
inline constexpr std::uint32_t kSlotBits = 12;
inline constexpr std::uint32_t kMaxGeneration = (1u << 18) - 1;
static_assert((1u << kSlotBits) == kCapacity);
// Object handles stay below bit 30, which marks device handles.
static_assert((static_cast<std::uint64_t>(kMaxGeneration) << kSlotBits | (kCapacity - 1)) < (1u << 30));

// Module shared data sections, processes and threads, and services are looked
// up apart from named objects, so their names never collide with an object name.
enum class NameSpace : std::uint32_t { kObjects = 0, kModuleData = 1, kTasks = 2, kServices = 3 };

// One process's references to an object.
struct Holder {
  ProcessIdentity process;  // pid 0: unused entry
  std::uint32_t handle_count;
  std::uint32_t view_count;
};
static_assert(sizeof(Holder) == 24);

inline constexpr std::size_t kPayloadSize = 128;

struct Slot {
  std::atomic<std::uint32_t> live_generation;  // 0 while the slot is free
  std::uint32_t last_generation;
  ObjectKind kind;
  NameSpace name_space;
  char name[kMaxObjectName + 1];  // empty: unnamed
  // The futex word: event 0 or 1, semaphore count, mutex owner thread (0 free).
  std::atomic<std::uint32_t> word;
  // Threads sleeping on the word, so signalling skips the wake call when none.
  std::atomic<std::uint32_t> waiters;
  std::uint32_t manual_reset;
  std::int32_t maximum_count;
  std::uint32_t recursion;  // mutex: written only by its owner
  std::uint32_t reserved[2];
  // Start time of the mutex owner thread, so a reused thread id is not taken
  // for the owner.
  std::atomic<std::uint64_t> owner_start;
  std::uint64_t section_size;
  // What a process, thread or service object records, laid out by the module
  // that owns the kind (task_objects.h, service_state.h); zeros when made.
  alignas(8) std::uint8_t payload[kPayloadSize];
  Holder holders[kMaxHolders];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && sizeof(std::atomic<std::uint64_t>) == 8);
static_assert(offsetof(Slot, name) == 16);
static_assert(offsetof(Slot, word) == 276);
static_assert(offsetof(Slot, owner_start) == 304);
static_assert(offsetof(Slot, section_size) == 312);
static_assert(offsetof(Slot, payload) == 320);
static_assert(offsetof(Slot, holders) == 320 + kPayloadSize);
static_assert(sizeof(Slot) == 320 + kPayloadSize + kMaxHolders * sizeof(Holder));

inline constexpr std::uint32_t kTableMagic = 0x4A424F51;  // "QOBJ"
inline constexpr std::uint32_t kTableVersion = 4;

// A table file is complete before it takes its name, so a mapper never
// meets one half made.
struct Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t capacity;
  std::uint32_t slot_size;
  pthread_mutex_t lock;  // robust and process-shared
  // One past the highest slot ever used: scans stop there.
  std::uint32_t high_water;
  // Where each slot's generations start, drawn when the table is made, so a
  // handle of a table that was replaced (cut short, say) names no object of
  // the new one but by a rare chance.
  std::uint32_t generation_base;
  // Set in a file another file has replaced (its writer found it unsound):
  // every process that maps it maps the table's file afresh, and a wait on
  // its objects ends failed.
  std::atomic<std::uint32_t> retired;
  std::uint8_t reserved[128 - 16 - sizeof(pthread_mutex_t) - 12];
};
static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(offsetof(Header, lock) == 16);
static_assert(offsetof(Header, high_water) == 56);
static_assert(offsetof(Header, generation_base) == 60);
static_assert(offsetof(Header, retired) == 64);
static_assert(sizeof(Header) == 128);

struct Table {
  Header header;
  Slot slots[kCapacity];
};
static_assert(offsetof(Table, slots) == 128);

// How long a process waits for the shared table's lock before the call fails
// with kErrorTimeout: far more than a queue of the machine's processes takes
// on a loaded machine (a second or two), and no more than a stall a program
// can answer.
inline constexpr std::uint32_t kSharedLockWaitMs = 10000;

// The calling account's shared table on the current machine, mapped (and
// made by a writer of it) on first use, mapped afresh once its file was cut
// short or replaced; null with the last error set when the machine directory
// cannot hold it.
Table* current();
// After a handle of the shared table named nothing: whether the table's file
// is no longer the one this process maps (removed, or another in its place),
// in which case the next current() maps the one there now.
bool shared_table_replaced();
// Whether another file has replaced this table's (retired, above).
bool retired(const Table& table);
// The current machine's kernel table: mapped to be written in a process that
// runs as the machine's owner or root (made when there is none), else
// mapped to be read; null with the last error when there is none to read.
Table* kernel();
// Whether the calling process writes the kernel table.
bool writes_kernel();
// Where the calling process keeps process and thread objects: the kernel
// table when it writes it, else its private table.
Table* task_table();
// The folder where the files of a shared table's sections lie and the start
// of their names: the machine's sections folder for the machine's table, the
// account's private folder for an account's own.
struct SectionFiles {
  std::string folder;
  std::string prefix;
  bool machine_folder = false;
};
SectionFiles section_files_of(const Table& table);

// Holds a table's lock; a holder that died is recovered from. The shared
// table's is waited for kSharedLockWaitMs at most: held() is false then,
// with kErrorTimeout (kErrorInvalidData for a lock that is no lock any more,
// or a table whose file was cut short under the process).
// Only the processes that write the others take their locks, which are waited
// for as long as they are held; a table this process may only read is never
// locked (kErrorAccessDenied).
class Lock {
 public:
  explicit Lock(Table& table);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return held_; }

 private:
  Table& table_;
  bool held_ = false;
};

Handle handle_of(const Table& table, const Slot& slot);
std::uint32_t generation_of(Handle handle);
// Whether a handle value names a slot of some table (not a device's nor
// another kind's handle).
bool is_object_handle(Handle handle);
// The live slot behind a handle of that table, or null. Without the lock or a
// reference the answer may go stale; users check the generation again after
// sleeping.
Slot* resolve(Table& table, Handle handle);
// The table and live slot behind any object handle of the calling process:
// the shared table's, the kernel table's (when it writes it) or its private
// table's; both null (kErrorInvalidHandle) when none holds it.
struct Located {
  Table* table = nullptr;
  Slot* slot = nullptr;
};
Located locate(Handle handle);

// The payload of a slot as the record its kind keeps there.
template <typename Record>
Record& payload_of(Slot& slot) {
  static_assert(sizeof(Record) <= kPayloadSize && alignof(Record) <= 8);
  return *reinterpret_cast<Record*>(slot.payload);
}

// The rest needs the lock.
Slot* find_named(Table& table, NameSpace name_space, std::string_view name);
// A fresh slot of the kind with the name, no holders; null when the table is
// full (kErrorNotEnoughMemory).
Slot* allocate(Table& table, ObjectKind kind, NameSpace name_space, std::string_view name);
enum class Reference { kHandle, kView };
// For the calling process; false when the object has too many holders.
bool add_reference(Slot& slot, Reference reference);
// For another process (one this process starts holds its own object from birth).
bool add_reference_for(Slot& slot, const ProcessIdentity& process, Reference reference);
// False when the calling process holds no such reference. Frees the object
// once no process holds it.
bool drop_reference(Table& table, Slot& slot, Reference reference);
// Drops the references of processes that have died and frees objects that
// nobody holds any more.
void reclaim_dead_holders(Table& table);
// The file that backs a section slot.
std::string section_file(const Table& table, const Slot& slot);

}  // namespace plat::object_table
