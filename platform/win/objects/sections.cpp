#include "platform/win/objects/sections.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/win/machine/errors.h"
#include "platform/win/objects/account_sections.h"
#include "platform/win/memory/file_view_guard.h"
#include "platform/win/memory/known_memory.h"
#include "platform/win/objects/object_naming.h"
#include "platform/win/objects/object_table.h"
#include "platform/win/objects/security.h"

namespace plat {
namespace {

using object_table::Lock;
using object_table::NameSpace;
using object_table::Reference;
using object_table::Slot;
using object_table::Table;

struct View {
  Table* table;
  Handle section;
  std::size_t length;
};

std::mutex views_guard;
// Made on first use: a module's load hook may map its shared section before
// the module's own statics (this layer's among them) are built, and unmap it
// after they are destroyed.
std::map<void*, View>& views() {
  static std::map<void*, View> table;
  return table;
}

std::uint32_t error_from_errno(int error) {
  if (error == ENOENT || error == ENOTDIR) return kErrorPathNotFound;
  if (error == EACCES || error == EPERM || error == ELOOP) return kErrorAccessDenied;
  return kErrorNotEnoughMemory;
}

bool write_all(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The machine's folder of section files, in which every account makes its
// own: sticky, so that no account removes or replaces another's file there,
// and root's, as root puts it back when it finds it otherwise.
bool make_sections_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) ::chmod(dir.c_str(), 01777);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool usable = ::fstat(fd, &status) == 0;
  if (usable && ::geteuid() == 0 && status.st_uid != 0) usable = ::fchown(fd, 0, 0) == 0;
  if (usable && (status.st_mode & 07777) != 01777 && (::geteuid() == 0 || status.st_uid == ::geteuid()))
    usable = ::fchmod(fd, 01777) == 0;
  ::close(fd);
  return usable;
}

// Who may open a section's file: every account for a section open to all
// (a NULL DACL, or a deliverable's shared data, which every process that
// loads the deliverable shares), else its creator's account (and root).
mode_t file_mode(bool open_to_all) { return open_to_all ? 0666 : 0600; }

// A fresh file of its own at the path: whatever lay there (a dead section's
// file, or a link or file another account planted) is removed first, as far
// as this account may; nothing is ever followed.
int make_file(const std::string& path, bool open_to_all) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::fchmod(fd, file_mode(open_to_all)) == 0) return fd;
      ::close(fd);
      return -1;
    }
    if (errno != EEXIST || ::unlink(path.c_str()) != 0) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Gives a fresh section its file: the initial image, then zeros up to its size.
bool create_backing_file(Table& table, Slot& slot, std::size_t size, std::span<const std::byte> image,
                         bool open_to_all) {
  slot.section_size = size;
  const object_table::SectionFiles files = object_table::section_files_of(table);
  if (files.folder.empty() || (files.machine_folder && !make_sections_folder(files.folder))) {
    set_last_error(error_from_errno(errno));
    return false;
  }
  std::string path = object_table::section_file(table, slot);
  int fd = make_file(path, open_to_all);
  if (fd < 0) {
    set_last_error(error_from_errno(errno));
    return false;
  }
  bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && write_all(fd, image);
  int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    set_last_error(error_from_errno(error));
  }
  return written;
}

// Maps a section the table lock holder has found and counts the view as the
// calling process's reference.
void* map_slot(Table& table, Slot& slot, std::size_t length, std::uint64_t offset = 0) {
  if (!object_table::add_reference(slot, Reference::kView)) return nullptr;
  std::string path = object_table::section_file(table, slot);
  void* address = MAP_FAILED;
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  // Only the section's own file: no link, no file named elsewhere too.
  struct stat status {};
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
                  static_cast<std::uint64_t>(status.st_size) != slot.section_size)) {
    ::close(fd);
    fd = -1;
    errno = EACCES;
  }
  if (fd >= 0) {
    address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    ::close(fd);
  }
  // Whoever may write the file may cut it short under the view.
  if (address != MAP_FAILED && !guard_file_view(address, length)) {
    ::munmap(address, length);
    address = MAP_FAILED;
    errno = ENOMEM;
  }
  if (address == MAP_FAILED) {
    std::uint32_t error = error_from_errno(errno);
    object_table::drop_reference(table, slot, Reference::kView);
    set_last_error(error);
    return nullptr;
  }
  std::lock_guard guard(views_guard);
  views()[address] = View{&table, object_table::handle_of(table, slot), length};
  remember_made_memory(address, length);
  return address;
}

std::string module_key(const char* module_name) {
  std::string key(module_name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

Handle create_file_mapping(const SecurityAttributes* attributes, std::size_t size, const char* name) {
  if (size == 0) {
    set_last_error(kErrorInvalidParameter);
    return kNullHandle;
  }
  return object_naming::create_or_open(ObjectKind::kSection, NameSpace::kObjects, name, [&](Slot& slot) {
    Table* table = object_table::current();
    return table != nullptr && create_backing_file(*table, slot, size, {}, opens_to_everyone(attributes));
  });
}

Handle open_file_mapping(const char* name) { return object_naming::open_existing(ObjectKind::kSection, name); }

void* map_view_of_file(Handle section, std::size_t size) { return map_view_of_file_at(section, 0, size); }

void* map_view_of_file_at(Handle section, std::uint64_t offset, std::size_t size) {
  Table* table = object_table::current();
  if (table == nullptr) return nullptr;
  Lock lock(*table);
  if (!lock.held()) return nullptr;
  Slot* slot = object_table::resolve(*table, section);
  if (slot == nullptr || slot->kind != ObjectKind::kSection) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  const std::uint64_t total = slot->section_size;
  if (offset % kAllocationGranularity != 0 || offset >= total || size > total - offset) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  return map_slot(*table, *slot, size == 0 ? static_cast<std::size_t>(total - offset) : size, offset);
}

std::size_t section_size(Handle section) {
  Table* table = object_table::current();
  if (table == nullptr) return 0;
  Lock lock(*table);
  if (!lock.held()) return 0;
  Slot* slot = object_table::resolve(*table, section);
  if (slot == nullptr || slot->kind != ObjectKind::kSection) {
    set_last_error(kErrorInvalidHandle);
    return 0;
  }
  return slot->section_size;
}

bool unmap_view_of_file(void* address) {
  View view{};
  {
    std::lock_guard guard(views_guard);
    auto found = views().find(address);
    if (found == views().end()) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
    view = found->second;
    views().erase(found);
  }
  forget_made_memory(address, view.length);
  unguard_file_view(address);
  ::munmap(address, view.length);
  Lock lock(*view.table);
  if (!lock.held()) return true;  // the view is gone; the reference goes with this process
  if (Slot* slot = object_table::resolve(*view.table, view.section))
    object_table::drop_reference(*view.table, *slot, Reference::kView);
  return true;
}

// A deliverable's shared data is its account's own: every process of the
// account that loads the deliverable shares it, and no other account's
// process reaches it (each has a copy of its own).
void* map_module_shared_data(const char* module_name, std::size_t size, std::span<const std::byte> initial_image) {
  if (module_name == nullptr || *module_name == '\0' || std::string_view(module_name).size() > kMaxObjectName ||
      size == 0 || initial_image.size() > size) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  return map_account_section("module " + module_key(module_name), size, initial_image);
}

void release_module_shared_data(void* address) { unmap_account_section(address); }

}  // namespace plat
