/*
 * Ties the registry tree to the machine's registry.reg. load_registry reads and parses without the
 * file lock. update_registry parses, changes and formats inside update_file_locked, so a
 * read-modify-write runs whole under the lock. Errno values from the file layer are mapped to
 * Win32 codes.
 */
#include "platform/win/registry/registry_store.h"

#include <cerrno>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/registry/registry_file.h"
#include "platform/win/registry/registry_text.h"

namespace plat {
namespace {

std::string registry_file() { return machine_path("registry.reg"); }

// Errno values not listed here become kErrorGenFailure.
std::uint32_t error_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ETIMEDOUT:  // another writer held the file's lock too long
      return kErrorTimeout;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace

std::uint32_t load_registry(RegistryTree& tree) {
  tree = RegistryTree{};
  if (machine_dir().empty()) return kErrorPathNotFound;
  std::string text;
  switch (read_whole_file(registry_file(), text)) {
    case FileRead::kMissing:
      // The tree was reset above, so a missing file reads as an empty registry.
      return kErrorSuccess;
    case FileRead::kFailed:
      return error_from_errno(errno);
    case FileRead::kRead:
      break;
  }
  parse_registry(text, tree);
  return kErrorSuccess;
}

std::uint32_t update_registry(
    const std::function<std::uint32_t(RegistryTree&, bool* changed)>& change) {
  if (machine_dir().empty()) return kErrorPathNotFound;
  std::uint32_t result = kErrorSuccess;
  int error = update_file_locked(registry_file(), true, [&](std::string& text) {
    RegistryTree tree;
    parse_registry(text, tree);
    bool changed = false;
    result = change(tree, &changed);
    // An unchanged tree leaves the file untouched, yet change's code is still answered.
    if (!changed) return false;
    text = format_registry(tree);
    return true;
  });
  // A failure to lock, read or write the file outweighs the code change answered.
  return error != 0 ? error_from_errno(error) : result;
}

}  // namespace plat
