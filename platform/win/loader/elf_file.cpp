#include "platform/win/loader/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace plat::elf_file {
namespace {

// More sections or a longer name table than this is not one of our binaries.
constexpr std::uint64_t kMaxSections = 4096;
constexpr std::uint64_t kMaxNameTableSize = 1 << 20;

int open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t file_size) {
  return offset <= file_size && length <= file_size - offset;
}

bool is_elf64_little_endian(const Elf64_Ehdr& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB;
}

std::vector<Elf64_Shdr> read_section_headers(const ReadOnlyFile& file, const Elf64_Ehdr& header,
                                             std::uint64_t file_size) {
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > kMaxSections) return {};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  const std::uint64_t bytes = sections.size() * sizeof(Elf64_Shdr);
  if (!fits(header.e_shoff, bytes, file_size) || !file.read_at(header.e_shoff, sections.data(), bytes)) return {};
  return sections;
}

std::string read_name_table(const ReadOnlyFile& file, const Elf64_Shdr& table, std::uint64_t file_size) {
  if (table.sh_type != SHT_STRTAB || table.sh_size > kMaxNameTableSize ||
      !fits(table.sh_offset, table.sh_size, file_size))
    return {};
  std::string names(table.sh_size, '\0');
  if (!file.read_at(table.sh_offset, names.data(), names.size())) return {};
  return names;
}

std::string_view section_name(const std::string& names, std::uint32_t offset) {
  if (offset >= names.size()) return {};
  const auto end = names.find('\0', offset);
  if (end == std::string::npos) return {};
  return std::string_view(names).substr(offset, end - offset);
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) : fd_(open_regular(path)), owned_(true) {}

ReadOnlyFile ReadOnlyFile::borrowing(int fd) { return ReadOnlyFile(fd, false); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
  other.fd_ = -1;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0 && owned_) ::close(fd_);
}

std::uint64_t ReadOnlyFile::size() const {
  struct stat info {};
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool ReadOnlyFile::read_at(std::uint64_t offset, void* out, std::uint64_t length) const {
  auto* bytes = static_cast<char*>(out);
  while (length > 0) {
    const ssize_t got = ::pread(fd_, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

Lookup find_section(const ReadOnlyFile& file, std::string_view name, SectionRange* range, bool binaries_only) {
  const std::uint64_t file_size = file.size();
  Elf64_Ehdr header{};
  if (file_size < sizeof header || !file.read_at(0, &header, sizeof header) || !is_elf64_little_endian(header))
    return Lookup::kNotBinary;
  if (binaries_only && header.e_type != ET_EXEC && header.e_type != ET_DYN) return Lookup::kNotBinary;
  const auto sections = read_section_headers(file, header, file_size);
  if (sections.empty() || header.e_shstrndx >= sections.size()) return Lookup::kNotBinary;
  const std::string names = read_name_table(file, sections[header.e_shstrndx], file_size);
  if (names.empty()) return Lookup::kNotBinary;
  for (const auto& section : sections) {
    if (section_name(names, section.sh_name) != name) continue;
    if (section.sh_type == SHT_NOBITS || !fits(section.sh_offset, section.sh_size, file_size))
      return Lookup::kNoSection;
    *range = SectionRange{section.sh_offset, section.sh_size};
    return Lookup::kFound;
  }
  return Lookup::kNoSection;
}

}  // namespace plat::elf_file
