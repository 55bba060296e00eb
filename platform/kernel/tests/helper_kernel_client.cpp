// A client process of the kernel's tests: opens "\\.\TESTDRV" and runs the
// commands it reads, one per line, answering one line each.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/tests/testdrv/testdrv_records.h"
#include "platform/support/qelmem_entries.h"
#include "platform/win/devices/device.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"

namespace {

// Set by the open command; every request goes through it, so commands sent before open use the
// null handle.
plat::Handle g_device = plat::kNullHandle;
plat::Handle g_event = plat::kNullHandle;
std::uint8_t* g_locked = nullptr;
std::size_t g_locked_size = 0;
// Index of the newest driver lock, which the unlock command releases.
std::uint32_t g_lock_index = 0;
std::vector<std::uint32_t> g_lock_indexes;         // the driver's locks, oldest first
std::vector<qelmem::QelMemSgList*> g_library_locks;  // the memory library's

// Flushes after each line so the test reading the pipe sees the answer at once.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

template <typename In>
bool request(std::uint32_t code, const In& in, void* out = nullptr, std::uint32_t out_size = 0,
             std::uint32_t* returned = nullptr) {
  // Receives the returned byte count when the caller passes none.
  std::uint32_t ignored = 0;
  return plat::device_io_control(g_device, code, &in, sizeof in, out, out_size, returned ? returned : &ignored);
}

void who_am_i(std::uint32_t wanted) {
  // The 0xAA fill shows later which bytes past the returned count the driver wrote.
  std::vector<std::uint8_t> out(64, 0xAA);
  std::uint32_t returned = 0;
  testdrv::WhoAmIRequest in{wanted};
  if (!request(testdrv::kWhoAmI, in, out.data(), static_cast<std::uint32_t>(out.size()), &returned)) {
    say("whoami-failed " + std::to_string(plat::last_error()));
    return;
  }
  testdrv::WhoAmIReply reply{};
  std::memcpy(&reply, out.data(), sizeof reply);
  // zero_tail requires the bytes between the reply and the returned count to be zero, untouched
  // requires the bytes past it to keep 0xAA: with returned 48 and a 40-byte reply, bytes 40 to 47
  // must be 0 and 48 to 63 0xAA.
  bool zero_tail = true, untouched = true;
  for (std::size_t i = sizeof reply; i < returned; ++i) zero_tail = zero_tail && out[i] == 0;
  for (std::size_t i = returned; i < out.size(); ++i) untouched = untouched && out[i] == 0xAA;
  plat::ProcessIdentity self = plat::current_process();
  std::ostringstream line;
  line << "whoami returned=" << returned << " pid_ok=" << (reply.pid == self.pid)
       << " start_ok=" << (reply.start_time == self.start_time) << " width=" << reply.is_32bit
       << " opener_ok=" << (reply.opener_pid == self.pid) << " opener_width=" << reply.opener_is_32bit
       << " zero_tail=" << zero_tail << " untouched=" << untouched;
  say(line.str());
}

void copy_memory() {
  std::vector<std::uint8_t> source(3000), destination(3000, 0);
  // Byte i holds i mod 256, and the copy counts only if every destination byte is its source byte
  // plus one.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  testdrv::CopyMemoryRequest in{reinterpret_cast<std::uint64_t>(source.data()),
                                reinterpret_cast<std::uint64_t>(destination.data()), 3000, 0};
  bool good = request(testdrv::kCopyMemory, in);
  bool copied = good;
  for (std::size_t i = 0; i < source.size() && copied; ++i)
    copied = destination[i] == static_cast<std::uint8_t>(source[i] + 1);
  // An address nobody mapped fails that request only.
  void* hole = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  testdrv::CopyMemoryRequest bad{reinterpret_cast<std::uint64_t>(hole),
                                 reinterpret_cast<std::uint64_t>(destination.data()), 100, 0};
  // One request reads from the inaccessible page, the next writes into it; each is expected to
  // fail on its own.
  bool bad_failed = !request(testdrv::kCopyMemory, bad);
  testdrv::CopyMemoryRequest bad_out{reinterpret_cast<std::uint64_t>(source.data()),
                                     reinterpret_cast<std::uint64_t>(hole), 100, 0};
  bool bad_out_failed = !request(testdrv::kCopyMemory, bad_out);
  ::munmap(hole, 4096);
  say("copy good=" + std::to_string(copied) + " bad_source_failed=" + std::to_string(bad_failed) +
      " bad_destination_failed=" + std::to_string(bad_out_failed));
}

void contiguous(std::uint32_t size) {
  testdrv::AllocateReply reply{};
  testdrv::AllocateRequest in{size};
  // On failure the answer carries the last error instead of results.
  if (!request(testdrv::kAllocateContiguous, in, &reply, sizeof reply)) {
    say("contig-failed " + std::to_string(plat::last_error()));
    return;
  }
  auto* block = reinterpret_cast<const std::uint8_t*>(reply.user_address);
  bool same = true;
  // The driver's user mapping must hold testdrv::pattern_byte for each offset; the loop stops at
  // the first mismatch.
  for (std::uint32_t i = 0; i < size && same; ++i) same = block[i] == testdrv::pattern_byte(i);
  char text[128];
  std::snprintf(text, sizeof text, "contig same=%d below4g=%d", same ? 1 : 0,
                reply.physical + size <= 0x100000000ull ? 1 : 0);
  say(text);
}

void make_buffer(std::size_t size) {
  g_locked_size = size;
  // The mapping is one page longer than the buffer; remake_buffer maps the same length again at
  // the same address.
  void* memory = ::mmap(nullptr, g_locked_size + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  g_locked = static_cast<std::uint8_t*>(memory);
  // The alphabet over and over, which the lock must keep.
  for (std::size_t i = 0; i < g_locked_size; ++i) g_locked[i] = static_cast<std::uint8_t>('a' + i % 26);
}

// Locks the buffer through the driver from `offset` on; `more` ends the answer.
void lock_buffer(std::size_t size, std::size_t offset, const std::string& more = "") {
  // The driver receives the user address as a 64-bit number, moved by offset, so offsets test
  // locks that do not start on a page boundary.
  testdrv::LockRequest in{reinterpret_cast<std::uint64_t>(g_locked + offset), size};
  testdrv::LockReply reply{};
  if (!request(testdrv::kLockBuffer, in, &reply, sizeof reply)) {
    say("lock-failed " + std::to_string(plat::last_error()));
    return;
  }
  // Every successful lock is recorded so unlock-all can release them all, while unlock releases
  // only this newest one.
  g_lock_index = reply.lock_index;
  g_lock_indexes.push_back(reply.lock_index);
  std::uint64_t total = 0;
  // Only the first kMaxReportedPages lengths are in the reply, so total sums at most that many
  // even when page_count is larger.
  for (std::uint32_t i = 0; i < reply.page_count && i < testdrv::kMaxReportedPages; ++i) total += reply.page_length[i];
  char text[128];
  std::snprintf(text, sizeof text, "locked pages=%u total=%" PRIu64 " bus0=0x%" PRIx64, reply.page_count, total,
                reply.bus_address[0]);
  // Appending more lets lock_after_library add the library's address to the same answer line.
  say(text + more);
}

void lock(std::size_t size, std::size_t offset) {
  // Allocates offset plus size bytes so the locked range ends at the buffer's end; lock 100 4000
  // maps 4100 bytes and locks bytes 4000 to 4099, across a page boundary.
  make_buffer(size + offset);
  lock_buffer(size, offset);
}

// A client that cuts short the memory the host maps, as any client may try:
// the arena every client is handed (reopened through its mapping, as a client
// that kept the descriptor would hold it), and a buffer whose pages it made a
// file of its own before the lock, under the name the platform gives its own.
int g_own_pages = -1;

void cut_arena() {
  // Finds the arena by its memfd name in this process's mappings, then reopens it read-write
  // through /proc/self/map_files, whose entries are named by the mapping's address range, the
  // line's first field.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/memfd:qel-physical-memory") == std::string::npos) continue;
    const int fd = ::open(("/proc/self/map_files/" + line.substr(0, line.find(' '))).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      say("cut-arena unreachable");
      return;
    }
    // Only the first matching mapping is tried; the answer says whether truncating it to zero
    // succeeded.
    const bool cut = ::ftruncate(fd, 0) == 0;
    ::close(fd);
    say(cut ? "cut-arena done" : "cut-arena refused");
    return;
  }
  say("cut-arena none");
}

void lock_own_pages(std::size_t size) {
  make_buffer(size);
  // The name matches the prefix count_shared_descriptors looks for, so this descriptor counts too.
  g_own_pages = ::memfd_create("qel-locked-pages", MFD_CLOEXEC);
  void* pages = MAP_FAILED;
  if (g_own_pages >= 0 && ::ftruncate(g_own_pages, static_cast<off_t>(size)) == 0)
    pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, g_own_pages, 0);
  if (pages == MAP_FAILED) {
    say("lock-failed own pages");
    return;
  }
  // The alphabet is copied into the shared pages, then mremap moves them onto the buffer's
  // address, replacing its private pages, so the driver locks pages backed by this file.
  std::memcpy(pages, g_locked, size);
  ::mremap(pages, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, g_locked);
  lock_buffer(size, 0);
}

template <typename Fn>
Fn library_entry(const char* name) {
  // The library is loaded on each lookup; a failed load gives a null entry.
  const plat::ModuleHandle library = plat::load_library("QelMem.dll");
  return library == nullptr ? nullptr : reinterpret_cast<Fn>(plat::get_proc_address(library, name));
}

// The buffer's pages locked by the memory library first, a module with its
// own copy of the platform (as a client's buffer is made), then by the
// driver; the answer ends with the bus address of the library's lock.
void lock_after_library() {
  const auto sg_lock = library_entry<qelmem::QelMemLockSGBufferFn>("QelMemLockSGBuffer");
  qelmem::QelMemSgList* list = nullptr;
  // Fails when the entry is missing, the call returns 0 or it hands back no list.
  if (sg_lock == nullptr ||
      sg_lock(1, g_locked, static_cast<std::uint32_t>(g_locked_size), 0, 0, &list) == 0 || list == nullptr) {
    say("library-lock-failed");
    return;
  }
  g_library_locks.push_back(list);
  char library[40];
  std::snprintf(library, sizeof library, " library0=0x%" PRIx64, list->entries[0].physical_address);
  lock_buffer(g_locked_size, 0, library);
}

bool unlock_library() {
  const auto sg_unlock = library_entry<qelmem::QelMemUnlockSGBufferFn>("QelMemUnlockSGBuffer");
  bool unlocked = sg_unlock != nullptr;
  // sg_unlock is called before unlocked is tested, so one failure does not skip unlocking the
  // remaining lists.
  for (qelmem::QelMemSgList* list : g_library_locks) unlocked = sg_unlock != nullptr && sg_unlock(list) != 0 && unlocked;
  g_library_locks.clear();
  return unlocked;
}

// Every lock of the driver's and of the library's.
bool unlock_all() {
  bool unlocked = true;
  for (const std::uint32_t index : g_lock_indexes)
    unlocked = request(testdrv::kUnlockBuffer, testdrv::UnlockRequest{index}) && unlocked;
  g_lock_indexes.clear();
  // unlock_library runs first and whatever the driver unlocks answered.
  return unlock_library() && unlocked;
}

// The buffer freed and made again at its address in one step (no other
// mapping can take the address between): new pages, the alphabet again.
void remake_buffer() {
  void* at = g_locked;
  // MAP_FIXED over the same address discards the old pages and maps fresh ones in one call, the
  // same length as make_buffer's.
  void* memory = ::mmap(at, g_locked_size + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (memory != at) {
    say("remake-failed");
    return;
  }
  for (std::size_t i = 0; i < g_locked_size; ++i) g_locked[i] = static_cast<std::uint8_t>('a' + i % 26);
  say("remade");
}

// Descriptors this process holds of files the platform made of its pages.
void count_shared_descriptors() {
  int count = 0;
  std::error_code failed;
  // Errors go into failed instead of being thrown, so an unreadable entry adds nothing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failed))
    count += std::filesystem::read_symlink(entry.path(), failed).string().rfind("/memfd:qel-locked-pages", 0) == 0;
  say("shared-descriptors " + std::to_string(count));
}

void check_locked(std::size_t at, const std::string& expected) {
  // Bounds are checked before memcmp so text reaching beyond the buffer answers differs instead of
  // reading past it.
  bool same = at + expected.size() <= g_locked_size &&
              std::memcmp(g_locked + at, expected.data(), expected.size()) == 0;
  say(same ? "buffer-matches" : "buffer-differs");
}

void run(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  // Commands read their arguments from the rest of the line; a missing number stays 0.
  if (command == "width32") {
    plat::set_device_caller_width(true);
    say("ok");
  } else if (command == "open") {
    g_device = plat::open_device("\\\\.\\TESTDRV");
    say(g_device != plat::kNullHandle ? "opened" : "open-failed " + std::to_string(plat::last_error()));
  } else if (command == "close") {
    say(plat::close_handle(g_device) ? "closed" : "close-failed");
  } else if (command == "whoami") {
    std::uint32_t wanted = 0;
    words >> wanted;
    who_am_i(wanted);
  } else if (command == "event") {
    g_event = plat::create_event(nullptr, false, false, nullptr);
    testdrv::RegisterEventRequest in{g_event};
    say(request(testdrv::kRegisterEvent, in) ? "event-registered" : "event-failed");
  } else if (command == "wait-event") {
    std::uint32_t timeout = 0;
    words >> timeout;
    say(plat::wait_for_object(g_event, timeout) == plat::kWaitObject0 ? "event-signalled" : "event-timeout");
  } else if (command == "write-reg") {
    testdrv::WriteRegisterRequest in{};
    // board is read in decimal, then std::hex stays set for offset and value, so write-reg 2 1c ff
    // writes 0xff at offset 0x1c.
    words >> in.board >> std::hex >> in.offset >> in.value;
    say(request(testdrv::kWriteRegister, in) ? "ok" : "failed");
  } else if (command == "copy") {
    copy_memory();
  } else if (command == "contig") {
    std::uint32_t size = 0;
    words >> size;
    contiguous(size);
  } else if (command == "lock") {
    std::size_t size = 0, offset = 0;
    words >> size >> offset;
    lock(size, offset);
  } else if (command == "lock-own-pages") {
    std::size_t size = 0;
    words >> size;
    lock_own_pages(size);
  } else if (command == "cut-own-pages") {
    // Without lock-own-pages first g_own_pages is -1, ftruncate fails and the answer is refused.
    say(::ftruncate(g_own_pages, 0) == 0 ? "cut-own-pages done" : "cut-own-pages refused");
  } else if (command == "cut-arena") {
    cut_arena();
  } else if (command == "lock-after-library") {
    std::size_t size = 0;
    words >> size;
    // A fresh buffer first; relock-after-library below reuses the current one.
    make_buffer(size);
    lock_after_library();
  } else if (command == "relock-after-library") {
    lock_after_library();
  } else if (command == "unlock-library") {
    say(unlock_library() ? "library-unlocked" : "library-unlock-failed");
  } else if (command == "unlock-all") {
    say(unlock_all() ? "unlocked" : "unlock-failed");
  } else if (command == "remake") {
    remake_buffer();
  } else if (command == "shared-descriptors") {
    count_shared_descriptors();
  } else if (command == "check-locked") {
    std::size_t at = 0;
    std::string text;
    words >> at >> text;
    check_locked(at, text);
  } else if (command == "unlock") {
    // The index is dropped from g_lock_indexes so unlock-all does not release it again; repeating
    // unlock resends the same index.
    testdrv::UnlockRequest in{g_lock_index};
    std::erase(g_lock_indexes, g_lock_index);
    say(request(testdrv::kUnlockBuffer, in) ? "unlocked" : "unlock-failed");
  } else if (command == "log") {
    std::string text;
    // Takes the rest of the line after leading spaces; the text is sent without a terminating
    // zero.
    std::getline(words >> std::ws, text);
    say(plat::device_io_control(g_device, testdrv::kLog, text.c_str(), static_cast<std::uint32_t>(text.size()),
                                nullptr, 0, nullptr)
            ? "logged"
            : "log-failed");
  } else if (command == "counters") {
    // The reply is zeroed and the request's result ignored, so a failed call prints zeros.
    testdrv::CountersReply reply{};
    std::uint32_t none = 0;
    plat::device_io_control(g_device, testdrv::kCounters, &none, 0, &reply, sizeof reply, &none);
    say("counters claimed=" + std::to_string(reply.interrupts_claimed) + " under_lock=" +
        std::to_string(reply.interrupts_under_lock) + " dpc=" + std::to_string(reply.dpc_runs) +
        " boards=" + std::to_string(reply.boards_started));
  } else if (command == "leak") {
    std::uint32_t none = 0;
    say(request(testdrv::kLeakPool, none) ? "leaked" : "leak-failed");
  } else if (command == "pid") {
    say("pid " + std::to_string(::getpid()));
  } else {
    say("unknown");
  }
}

}  // namespace

int main() {
  std::string line;
  // ready announces the client before any command; quit or end of input ends the loop.
  say("ready");
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    run(line);
  }
  return 0;
}
