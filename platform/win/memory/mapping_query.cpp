/*
 * Finds the mappings covering a range by asking the kernel, one address at a time, for the mapping
 * that holds it, through the PROCMAP_QUERY ioctl on the process's maps file. Each answer's end
 * becomes the next address asked, until the range is covered. An unmapped address ends the search
 * with nothing. If the kernel rejects the ioctl, the whole search goes to the text reader, which
 * parses the same file line by line from its start. Both paths add mappings through follows, which
 * keeps the list contiguous and in address order.
 */
#include "platform/win/memory/mapping_query.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace plat {
namespace {

// The kernel's record of one mapping asked for by address (PROCMAP_QUERY,
// Linux 6.11 on; older headers lack it).
struct MapQuery {
  // Set to sizeof before each call so the kernel knows which layout of the record the caller uses.
  std::uint64_t size;
  std::uint64_t query_flags;
  std::uint64_t query_address;
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t flags;
  std::uint64_t page_size;
  std::uint64_t offset;
  std::uint64_t inode;
  std::uint32_t device_major;
  std::uint32_t device_minor;
  std::uint32_t name_size;
  std::uint32_t build_id_size;
  std::uint64_t name_address;
  std::uint64_t build_id_address;
};
// Pins the layout to the kernel's 104-byte record; the request number below also encodes this size
// through _IOWR.
static_assert(sizeof(MapQuery) == 104);
static_assert(offsetof(MapQuery, query_address) == 16);
static_assert(offsetof(MapQuery, flags) == 40);
static_assert(offsetof(MapQuery, offset) == 56);
static_assert(offsetof(MapQuery, inode) == 64);
static_assert(offsetof(MapQuery, device_major) == 72);
static_assert(offsetof(MapQuery, name_size) == 80);
static_assert(offsetof(MapQuery, name_address) == 88);

constexpr unsigned long kMapQuery = _IOWR('f', 17, MapQuery);
constexpr std::uint64_t kReadable = 0x1, kWritable = 0x2, kExecutable = 0x4, kShared = 0x8;

// Closes the descriptor when it leaves scope, so every return in the public functions releases the
// maps file.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Asked { kFound, kNone, kUnable };

// The mapping at `address`: kNone when no mapping holds it, kUnable when the
// kernel does not answer such questions (or not this one).
Asked ask(int maps, std::uint64_t address, Mapping* out) {
  std::array<char, 4352> name{};  // a path and the " (deleted)" after it
  MapQuery query{};
  query.size = sizeof query;
  query.query_address = address;
  query.name_address = reinterpret_cast<std::uint64_t>(name.data());
  // On input, the buffer's capacity; on output, the name's length, which is read below, where a
  // value of 1 or less is taken as no name.
  query.name_size = static_cast<std::uint32_t>(name.size());
  int result;
  do result = ::ioctl(maps, kMapQuery, &query);
  while (result != 0 && errno == EINTR);
  // ENOENT is read as no mapping holding the address; any other error, such as ENOTTY from a
  // kernel without the ioctl, as a kernel that cannot answer.
  if (result != 0) return errno == ENOENT ? Asked::kNone : Asked::kUnable;
  *out = Mapping{query.start,
                 query.end,
                 query.offset,
                 query.inode,
                 query.device_major,
                 query.device_minor,
                 (query.flags & kReadable) != 0,
                 (query.flags & kWritable) != 0,
                 (query.flags & kExecutable) != 0,
                 (query.flags & kShared) != 0,
                 query.name_size > 1 ? std::string(name.data()) : std::string()};
  return Asked::kFound;
}

// One line of the table as text; false for a line that is not a mapping.
bool parse_line(const char* line, Mapping* out) {
  unsigned long long start = 0, end = 0, offset = 0, inode = 0;
  unsigned major = 0, minor = 0;
  char permissions[5] = {};
  int name_at = 0;
  // %n records where the name starts, after the inode and the spaces that follow it; %n is not
  // counted, so fewer than 7 conversions means the line is not a mapping.
  if (std::sscanf(line, "%llx-%llx %4s %llx %x:%x %llu %n", &start, &end, permissions, &offset, &major, &minor,
                  &inode, &name_at) < 7)
    return false;
  std::string name(line + name_at);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  *out = Mapping{start,
                 end,
                 offset,
                 inode,
                 major,
                 minor,
                 permissions[0] == 'r',
                 permissions[1] == 'w',
                 permissions[2] == 'x',
                 permissions[3] == 's',
                 std::move(name)};
  return true;
}

// Adds `m` to the mappings found from `*at` on: false at a gap.
bool follows(const Mapping& m, std::uint64_t* at, std::vector<Mapping>* found) {
  // A mapping that starts beyond `*at` leaves a gap; otherwise `*at` moves to its end, so at
  // 0x1000 with a mapping 0x800-0x3000 gives 0x3000.
  if (m.start > *at) return false;
  found->push_back(m);
  *at = m.end;
  return true;
}

// The table read as text from its start, up to the range.
std::vector<Mapping> covering_from_text(int maps, std::uint64_t start, std::uint64_t end) {
  std::vector<Mapping> found;
  // Reads through a duplicate so the stream's fclose leaves the caller's descriptor open; the
  // duplicate shares the file offset, which is why it is rewound to 0.
  const int copy = ::fcntl(maps, F_DUPFD_CLOEXEC, 0);
  std::FILE* text = copy >= 0 && ::lseek(copy, 0, SEEK_SET) == 0 ? ::fdopen(copy, "r") : nullptr;
  if (text == nullptr) {
    if (copy >= 0) ::close(copy);
    return found;
  }
  std::uint64_t at = start;
  std::array<char, 8192> line{};
  Mapping m;
  while (at < end && std::fgets(line.data(), line.size(), text) != nullptr) {
    // Lines ending at or before `at` lie before the range and are skipped; the first line that
    // starts past `at` marks a gap.
    if (!parse_line(line.data(), &m) || m.end <= at) continue;
    if (!follows(m, &at, &found)) break;
  }
  std::fclose(text);
  // End of file or a gap before `end` gives an empty list, as mappings_covering does.
  return at >= end ? found : std::vector<Mapping>{};
}

int open_maps(std::int32_t pid) {
  const std::string path = pid == 0 ? "/proc/self/maps" : "/proc/" + std::to_string(pid) + "/maps";
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

std::vector<Mapping> mappings_covering(std::int32_t pid, std::uint64_t start, std::uint64_t end) {
  if (start >= end || pid < 0) return {};
  const OpenFile maps{open_maps(pid)};
  if (maps.fd < 0) return {};
  std::vector<Mapping> found;
  Mapping m;
  // Each found mapping holds `at`, so follows always accepts it and moves `at` forward, which ends
  // the loop.
  for (std::uint64_t at = start; at < end;) {
    switch (ask(maps.fd, at, &m)) {
      case Asked::kNone:
        return {};
      case Asked::kUnable:
        // The text reader starts again from `start` and builds its own list, so whatever was found
        // here is dropped.
        return covering_from_text(maps.fd, start, end);
      case Asked::kFound:
        follows(m, &at, &found);
        break;
    }
  }
  return found;
}

std::vector<Mapping> mappings_covering_from_text(std::int32_t pid, std::uint64_t start, std::uint64_t end) {
  if (start >= end || pid < 0) return {};
  const OpenFile maps{open_maps(pid)};
  return maps.fd < 0 ? std::vector<Mapping>{} : covering_from_text(maps.fd, start, end);
}

}  // namespace plat
