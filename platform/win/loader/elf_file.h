// Reading our binaries' own sections (the version record, the signature)
// from a file that may be anything a caller names: truncated, hostile, or not
// a binary at all. Every offset and length is checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::elf_file {

class ReadOnlyFile {
 public:
  // Only a regular file opens: a device or a pipe could block or never end.
  explicit ReadOnlyFile(const std::string& path);
  // Reads through a descriptor the caller keeps open (and closes).
  static ReadOnlyFile borrowing(int fd);
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t size() const;
  // Reads exactly `length` bytes at `offset`, false when the file is shorter.
  bool read_at(std::uint64_t offset, void* out, std::uint64_t length) const;

 private:
  ReadOnlyFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
  bool owned_;
};

// Where a section's bytes lie in the file.
struct SectionRange {
  std::uint64_t offset;
  std::uint64_t size;
};

enum class Lookup {
  kFound,
  kNoSection,  // a binary of ours' kind without it
  kNotBinary,  // no 64-bit little-endian ELF file, or unreadable headers
};

// `binaries_only`: only a program or a shared library counts as a binary.
Lookup find_section(const ReadOnlyFile& file, std::string_view name, SectionRange* range,
                    bool binaries_only = false);

// Whether the file is a whole shared object of this machine's kind, which
// the system's loader may map without touching a byte past the file's end:
// its headers, every segment it loads, its dynamic segment and every section
// lie within the file. False with the first flaw found in *why.
bool is_whole_shared_object(const ReadOnlyFile& file, std::string* why);

}  // namespace plat::elf_file
