#include "platform/kernel/memory/client_page_files.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <compare>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win/memory/mapping_query.h"
#include "platform/win/memory/sealed_memory.h"
#include "platform/win/processes/process.h"

namespace plat::kernel::physmem_detail {

// A client range, by its process and its first byte.
struct ClientPlace {
  std::int32_t pid;
  std::uint64_t start_time;
  std::uint64_t address;
  auto operator<=>(const ClientPlace&) const = default;
};

struct FileIdentity {
  std::uint64_t inode = 0;
  std::uint32_t device_major = 0, device_minor = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A client file the host maps: it backs the client's bytes [place.address,
// place.address + length), which lie at `offset` in it.
struct PageFile {
  ClientPlace place;
  std::uint64_t length;
  std::uint64_t offset;
  FileIdentity identity;
  std::vector<SharedView> views;  // the host's maps of it, one per lock

  std::uint64_t offset_of(std::uint64_t client_address) const { return offset + (client_address - place.address); }
};

namespace {

// Lock order: after the locks' own (physical_memory_locked.cpp). A view is
// unmapped under this lock, so one map stays while another is made from it.
struct Files {
  std::mutex mutex;
  std::map<ClientPlace, PageFile*> by_place;  // the newest file at each client address
  std::map<ClientPlace, std::uint64_t> being_shared;  // ranges a call to their client is sharing, with their ends
};

Files& files() {
  static Files instance;
  return instance;
}

ClientPlace place_of(const ClientInfo& client, std::uint64_t address) {
  return ClientPlace{client.process.pid, client.process.start_time, address};
}

bool same_process(const ClientPlace& a, const ClientPlace& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

// With the files' lock held: the file of the client's process that backs all of [first, end).
PageFile* file_covering(Files& f, const ClientPlace& first, std::uint64_t end) {
  auto after = f.by_place.upper_bound(first);
  if (after == f.by_place.begin()) return nullptr;
  PageFile* file = std::prev(after)->second;
  return same_process(file->place, first) && file->place.address + file->length >= end ? file : nullptr;
}

// With the files' lock held: whether a call shares pages of the process overlapping [first, end) now.
bool overlaps_a_share(Files& f, const ClientPlace& first, std::uint64_t end) {
  auto after = f.being_shared.upper_bound(first);
  if (after != f.being_shared.end() && same_process(after->first, first) && after->first.address < end) return true;
  if (after == f.being_shared.begin()) return false;
  const auto before = std::prev(after);
  return same_process(before->first, first) && before->second > first.address;
}

// Whether the client's table shows `file` behind [first, end), as the host maps it.
bool client_still_maps(const ClientInfo& client, const FileIdentity& identity, std::uint64_t expected_offset,
                       std::uint64_t first, std::uint64_t end) {
  const std::vector<Mapping> range = mappings_covering(client.process.pid, first, end);
  if (range.empty()) return false;
  for (const Mapping& m : range) {
    const std::uint64_t from = std::max(m.start, first);
    if (!m.shared || FileIdentity{m.inode, m.device_major, m.device_minor} != identity ||
        m.offset + (from - m.start) != expected_offset + (from - first))
      return false;
  }
  // The table read was the client's, not a newer process's under its pid.
  return process_start_time(client.process.pid) == client.process.start_time;
}

// With the files' lock held: a new map of [first, end) of `file`, made from
// one of its maps that holds the first page (the new one may reach past it).
SharedView map_again_locked(PageFile& file, std::uint64_t first, std::uint64_t end) {
  const std::uint64_t wanted = file.offset_of(first);
  for (const SharedView& view : file.views) {
    const std::uint64_t from = file.offset_of(view.client_address);
    if (wanted < from || wanted >= from + view.length) continue;
    // A length of 0 makes a second map of the same shared pages.
    void* map = ::mremap(view.bytes + (wanted - from), 0, end - first, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) return {};
    const SharedView made{static_cast<std::byte*>(map), first, end - first, &file};
    file.views.push_back(made);
    return made;
  }
  return {};
}

// From the file of another lock, when the client still maps it there.
SharedView map_again(const ClientInfo& client, std::uint64_t first, std::uint64_t end) {
  Files& f = files();
  const ClientPlace place = place_of(client, first);
  FileIdentity identity;
  std::uint64_t offset = 0;
  {
    std::lock_guard lock(f.mutex);
    const PageFile* file = file_covering(f, place, end);
    if (file == nullptr) return {};
    identity = file->identity;
    offset = file->offset_of(first);
  }
  if (!client_still_maps(client, identity, offset, first, end)) return {};
  std::lock_guard lock(f.mutex);
  PageFile* file = file_covering(f, place, end);
  if (file == nullptr || file->identity != identity || file->offset_of(first) != offset) return {};
  return map_again_locked(*file, first, end);
}

// The client's file of [first, end), mapped here when it is sealed against
// shrinking (a file the client could shorten under the map is not).
SharedView map_handed_over(int fd, std::uint64_t offset, std::uint64_t first, std::uint64_t end,
                           FileIdentity* identity) {
  struct stat file{};
  if (!sealed_at_least(fd, offset + (end - first)) || ::fstat(fd, &file) != 0) return {};
  *identity = FileIdentity{file.st_ino, major(file.st_dev), minor(file.st_dev)};
  void* map = ::mmap(nullptr, end - first, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  return map == MAP_FAILED ? SharedView{} : SharedView{static_cast<std::byte*>(map), first, end - first, nullptr};
}

// Asks the client to share the pages, one call at a time for overlapping
// pages of a process: two moves of the same pages would leave one lock's map
// on a file the client no longer maps.
SharedView map_shared_now(const ClientInfo& client, std::uint64_t first, std::uint64_t end) {
  Files& f = files();
  const ClientPlace place = place_of(client, first);
  {
    std::lock_guard lock(f.mutex);
    if (overlaps_a_share(f, place, end)) return {};
    f.being_shared[place] = end;
  }
  int fd = -1;
  std::uint64_t offset = 0;
  FileIdentity identity;
  SharedView view;
  if (transport_share_client_pages(client, first, end - first, &fd, &offset)) {
    view = map_handed_over(fd, offset, first, end, &identity);
    ::close(fd);
  }
  std::lock_guard lock(f.mutex);
  f.being_shared.erase(place);
  if (view.bytes == nullptr) return view;
  // A file found at this address before is left to the locks that map it.
  view.file = new PageFile{place, end - first, offset, identity, {}};
  view.file->views.push_back(view);
  f.by_place[place] = view.file;
  return view;
}

}  // namespace

SharedView map_client_pages(const ClientInfo& client, std::uint64_t first, std::uint64_t end) {
  if (end <= first) return {};
  const SharedView again = map_again(client, first, end);
  return again.bytes != nullptr ? again : map_shared_now(client, first, end);
}

void unmap_client_pages(const SharedView& view) {
  if (view.bytes == nullptr) return;
  Files& f = files();
  std::lock_guard lock(f.mutex);
  ::munmap(view.bytes, view.length);
  PageFile* file = view.file;
  if (file == nullptr) return;
  std::erase_if(file->views, [&](const SharedView& v) { return v.bytes == view.bytes; });
  if (!file->views.empty()) return;
  const auto indexed = f.by_place.find(file->place);
  if (indexed != f.by_place.end() && indexed->second == file) f.by_place.erase(indexed);
  delete file;
}

}  // namespace plat::kernel::physmem_detail
