/*
 * Checks ELF files read through ReadOnlyFile, which wraps an owned or borrowed descriptor read
 * with pread. find_section reads the header, the section headers and the section-name table to
 * locate a named section's bytes. is_whole_shared_object checks that a shared object's header,
 * program headers, loaded and dynamic segments, and sections all lie within the file. Table counts
 * are capped, and every range passes fits against the file size before it is read.
 */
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
constexpr std::uint64_t kMaxProgramHeaders = 256;

#if defined(__x86_64__)
// Only shared objects built for the architecture this code is compiled for are accepted.
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "the machine's ELF kind is not known"
#endif

int open_regular(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO before fstat can reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t file_size) {
  // Compares length with the room left after offset rather than summing the two, so offset 10 with
  // length UINT64_MAX fails instead of wrapping to a small end.
  return offset <= file_size && length <= file_size - offset;
}

bool is_elf64_little_endian(const Elf64_Ehdr& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB;
}

std::vector<Elf64_Shdr> read_section_headers(const ReadOnlyFile& file, const Elf64_Ehdr& header,
                                             std::uint64_t file_size) {
  // The entry size must equal Elf64_Shdr's, so another layout is rejected rather than misread. The
  // cap of 4096 entries bounds the read at 256 KiB.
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

std::vector<Elf64_Phdr> read_program_headers(const ReadOnlyFile& file, const Elf64_Ehdr& header,
                                             std::uint64_t file_size) {
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders)
    return {};
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  const std::uint64_t bytes = segments.size() * sizeof(Elf64_Phdr);
  if (!fits(header.e_phoff, bytes, file_size) || !file.read_at(header.e_phoff, segments.data(), bytes)) return {};
  return segments;
}

// The flaw of a loadable segment, or null.
const char* segment_flaw(const Elf64_Phdr& segment, std::uint64_t file_size) {
  // Memory may exceed the file bytes (the loader zero-fills the rest), never the reverse.
  if (segment.p_filesz > segment.p_memsz) return "holds more bytes in the file than in memory";
  if (!fits(segment.p_offset, segment.p_filesz, file_size)) return "lies past the file's end";
  const std::uint64_t align = segment.p_align;
  // An alignment of 0 or 1 means none. Otherwise it must be a power of two, and vaddr and offset
  // must agree modulo it: align 0x1000, offset 0x1000 and vaddr 0x201000 pass.
  if (align > 1 && ((align & (align - 1)) != 0 || (segment.p_vaddr - segment.p_offset) % align != 0))
    return "is not aligned";
  return nullptr;
}

bool within_a_loaded_segment(const Elf64_Phdr& dynamic, const std::vector<Elf64_Phdr>& segments) {
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_LOAD && dynamic.p_offset >= segment.p_offset &&
        fits(dynamic.p_offset - segment.p_offset, dynamic.p_filesz, segment.p_filesz))
      return true;
  return false;
}

bool segments_whole(const std::vector<Elf64_Phdr>& segments, std::uint64_t file_size, std::string* why) {
  bool loads = false, dynamic = false;
  // Segments are checked in header order, so *why names the first flaw met. A PT_DYNAMIC segment
  // is judged against every PT_LOAD, including those after it.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Elf64_Phdr& segment = segments[i];
    if (segment.p_type == PT_DYNAMIC) {
      if (!within_a_loaded_segment(segment, segments)) {
        *why = "its dynamic segment lies outside the segments it loads";
        return false;
      }
      dynamic = true;
    }
    if (segment.p_type != PT_LOAD) continue;
    loads = true;
    if (const char* flaw = segment_flaw(segment, file_size)) {
      *why = "its segment " + std::to_string(i) + " " + flaw;
      return false;
    }
  }
  // When both are missing, the message names the missing loads.
  if (!loads || !dynamic) *why = loads ? "it has no dynamic segment" : "it loads no segment";
  return loads && dynamic;
}

bool sections_whole(const ReadOnlyFile& file, const Elf64_Ehdr& header, std::uint64_t file_size, std::string* why) {
  if (header.e_shnum == 0 && header.e_shoff == 0) return true;
  const std::vector<Elf64_Shdr> sections = read_section_headers(file, header, file_size);
  if (sections.empty()) {
    *why = "its section headers lie past the file's end";
    return false;
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // SHT_NOBITS sections occupy no file bytes, so their offsets and sizes are not checked.
    if (sections[i].sh_type == SHT_NOBITS || fits(sections[i].sh_offset, sections[i].sh_size, file_size)) continue;
    *why = "its section " + std::to_string(i) + " lies past the file's end";
    return false;
  }
  return true;
}

// An offset past the table, or a name without a terminator, gives an empty name that no non-empty
// wanted name equals.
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
  // A closed descriptor, a failed fstat or an empty file all give 0, which the parsers treat as
  // too short for a header.
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool ReadOnlyFile::read_at(std::uint64_t offset, void* out, std::uint64_t length) const {
  auto* bytes = static_cast<char*>(out);
  while (length > 0) {
    const ssize_t got = ::pread(fd_, bytes, length, static_cast<off_t>(offset));
    // pread may return fewer bytes than asked. The loop resumes where it stopped, retries on
    // EINTR, and fails on an error or on 0 at the end of the file.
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
  // With binaries_only, any type other than ET_EXEC or ET_DYN, such as a relocatable object,
  // counts as not a binary.
  if (binaries_only && header.e_type != ET_EXEC && header.e_type != ET_DYN) return Lookup::kNotBinary;
  const auto sections = read_section_headers(file, header, file_size);
  // e_shstrndx names the section that holds the section names. An index past the table, or an
  // empty or unreadable table, means not a binary.
  if (sections.empty() || header.e_shstrndx >= sections.size()) return Lookup::kNotBinary;
  const std::string names = read_name_table(file, sections[header.e_shstrndx], file_size);
  if (names.empty()) return Lookup::kNotBinary;
  for (const auto& section : sections) {
    // The first section with the name decides. If it is NOBITS or runs past the file, later
    // sections of the same name are never considered.
    if (section_name(names, section.sh_name) != name) continue;
    if (section.sh_type == SHT_NOBITS || !fits(section.sh_offset, section.sh_size, file_size))
      return Lookup::kNoSection;
    *range = SectionRange{section.sh_offset, section.sh_size};
    return Lookup::kFound;
  }
  return Lookup::kNoSection;
}

bool is_whole_shared_object(const ReadOnlyFile& file, std::string* why) {
  const std::uint64_t file_size = file.size();
  Elf64_Ehdr header{};
  // Both version fields must be current and e_ehsize must equal the 64-byte header, so a header
  // declaring another size is rejected.
  if (file_size < sizeof header || !file.read_at(0, &header, sizeof header) || !is_elf64_little_endian(header) ||
      header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
      header.e_ehsize != sizeof header) {
    *why = "it is no 64-bit little-endian ELF file";
    return false;
  }
  if (header.e_type != ET_DYN || header.e_machine != kMachine) {
    *why = "it is no shared object of this machine's kind";
    return false;
  }
  const std::vector<Elf64_Phdr> segments = read_program_headers(file, header, file_size);
  if (segments.empty()) {
    *why = "its program headers lie past the file's end";
    return false;
  }
  // Segments are checked before sections, so a file with flaws in both reports the segment flaw.
  return segments_whole(segments, file_size, why) && sections_whole(file, header, file_size, why);
}

}  // namespace plat::elf_file
