#include "platform/win/memory/page_sharing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/memory/sealed_memory.h"
#include "platform/win/processes/process_lifetime.h"

namespace plat {
namespace {

constexpr char kFileName[] = "qel-locked-pages";

// A line of /proc/self/maps.
struct Mapping {
  std::uint64_t start = 0, end = 0, offset = 0, inode = 0;
  std::string permissions, path;
};

std::vector<Mapping> read_mappings() {
  std::vector<Mapping> mappings;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return mappings;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    Mapping m;
    char permissions[8] = {}, path[4096] = {};
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    if (std::sscanf(line, "%llx-%llx %7s %llx %*s %llu %4095[^\n]", &start, &end, permissions, &offset, &inode, path) <
        5)
      continue;
    m.start = start;
    m.end = end;
    m.offset = offset;
    m.inode = inode;
    m.permissions = permissions;
    m.path = path;
    const auto first = m.path.find_first_not_of(' ');
    m.path = first == std::string::npos ? std::string() : m.path.substr(first);
    mappings.push_back(m);
  }
  std::fclose(maps);
  return mappings;
}

bool is_private_anonymous(const Mapping& m) {
  return m.permissions.rfind("rw-p", 0) == 0 && m.inode == 0 && (m.path.empty() || m.path == "[heap]");
}

bool is_ours(const Mapping& m) {
  return m.permissions.rfind("rw-s", 0) == 0 && m.path.find(std::string("/memfd:") + kFileName) == 0;
}

// The memfds this process made, by inode, each kept open while a mapping of
// it is left, so that pages shared once are handed over again.
struct Files {
  std::mutex guard;
  std::map<std::uint64_t, int> by_inode;
};
Files& files() {
  static Files* instance = keep_for_process(new Files);  // a call may come while the process exits
  return *instance;
}

// With the files' lock held: drops the files no mapping shows any more.
void forget_unmapped(Files& f, const std::vector<Mapping>& mappings) {
  for (auto it = f.by_inode.begin(); it != f.by_inode.end();) {
    bool mapped = false;
    for (const Mapping& m : mappings) mapped = mapped || (is_ours(m) && m.inode == it->first);
    if (mapped) {
      ++it;
      continue;
    }
    ::close(it->second);
    it = f.by_inode.erase(it);
  }
}

// The mappings that cover [start, end) without a gap, in order; empty when some byte is unmapped.
std::vector<Mapping> covering(const std::vector<Mapping>& mappings, std::uint64_t start, std::uint64_t end) {
  std::vector<Mapping> found;
  std::uint64_t at = start;
  for (const Mapping& m : mappings) {
    if (m.end <= at || at >= end) continue;
    if (m.start > at) return {};
    found.push_back(m);
    at = m.end;
  }
  return at >= end ? found : std::vector<Mapping>{};
}

// A descriptor of the memfd with `inode` that another copy of the platform in
// this process keeps open (each module has its own copy and its own files,
// while the pages are the process's): pages one module shared are handed
// over again when another module's connection locks them. -1 when none is.
int duplicate_open_memfd(std::uint64_t inode) {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int found = -1;
  for (dirent* entry = ::readdir(folder); entry != nullptr && found < 0; entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
    const std::string ours = std::string("/memfd:") + kFileName;
    struct stat identity{};
    if (::readlink(link.c_str(), target, sizeof target - 1) < 0 ||
        std::strncmp(target, ours.c_str(), ours.size()) != 0 ||
        ::fstat(static_cast<int>(fd), &identity) != 0 || identity.st_ino != inode)
      continue;
    // The copy may close it meanwhile: what was duplicated is checked again.
    const int copy = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && ::fstat(copy, &identity) == 0 && identity.st_ino == inode) found = copy;
    else if (copy >= 0) ::close(copy);
  }
  ::closedir(folder);
  return found;
}

int move_into_memfd(std::uint64_t address, std::uint64_t length) {
  const int fd = make_sealed_memory(kFileName, length);
  if (fd < 0) return -1;
  void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (copy == MAP_FAILED) {
    ::close(fd);
    return -1;
  }
  std::memcpy(copy, reinterpret_cast<const void*>(address), length);
  // One step: no thread of ours sees the range unmapped in between.
  if (::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(address)) == MAP_FAILED) {
    ::munmap(copy, length);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int share_private_pages(std::uint64_t address, std::uint64_t length, std::uint64_t* offset) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (length == 0 || address % page != 0 || length % page != 0 || address + length < address) return -1;
  const std::vector<Mapping> mappings = read_mappings();
  const std::vector<Mapping> range = covering(mappings, address, address + length);
  if (range.empty()) return -1;
  Files& f = files();
  std::lock_guard lock(f.guard);
  forget_unmapped(f, mappings);
  if (range.size() == 1 && is_ours(range[0])) {
    const auto kept = f.by_inode.find(range[0].inode);
    const int fd = kept != f.by_inode.end() ? ::fcntl(kept->second, F_DUPFD_CLOEXEC, 0)
                                            : duplicate_open_memfd(range[0].inode);
    if (fd >= 0) *offset = range[0].offset + (address - range[0].start);
    return fd;
  }
  for (const Mapping& m : range)
    if (!is_private_anonymous(m)) return -1;
  const int fd = move_into_memfd(address, length);
  if (fd < 0) return -1;
  struct stat identity{};
  if (::fstat(fd, &identity) == 0) f.by_inode[identity.st_ino] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  *offset = 0;
  return fd;
}

}  // namespace plat
