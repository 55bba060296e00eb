/*
 * Gives a board's flash device its word array and block protection. flash_store_open maps the
 * array from a file under the board's directory, or from anonymous memory when there is no
 * directory or the file cannot be mapped, and fills a new or wrong-sized array from the factory
 * image. The protection record is read only when the array is file-backed, and
 * flash_store_save_protection writes it back only after the device marks it changed.
 * flash_store_close saves protection before unmapping and then clears device.words, so the device
 * must not touch its words after it.
 */
#include "platform/board/flash/flash_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/board/pci/board_log.h"
#include "platform/board/flash/flash_factory.h"
#include "platform/win/machine/fresh_file.h"

namespace plat::board {

namespace {

std::string protection_file(const std::string& dir) { return dir + "/flash-protection.bin"; }

// Only the model named FolvantX4Dual gets legacy groups; every other preset gets persistent
// protection.
FlashProtectionScheme model_scheme(const BoardPreset& preset) {
  return preset.model == "FolvantX4Dual" ? FlashProtectionScheme::kLegacyGroups : FlashProtectionScheme::kPersistent;
}

std::span<std::uint8_t> bytes_of(std::uint16_t* words) {
  return {reinterpret_cast<std::uint8_t*>(words), kFlashBytes};
}

std::uint16_t* map_anonymous() {
  void* memory = ::mmap(nullptr, kFlashBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<std::uint16_t*>(memory);
}

// The array file, made from the factory image when it is new or damaged.
std::uint16_t* map_file(const std::string& path, const BoardPreset& preset) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat info{};
  // A failed fstat counts as a wrong size, so the file is truncated to the array size and
  // refilled; a file of the right size keeps its contents.
  const bool fresh = ::fstat(fd, &info) != 0 || info.st_size != static_cast<off_t>(kFlashBytes);
  if (fresh && ::ftruncate(fd, kFlashBytes) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* memory = ::mmap(nullptr, kFlashBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) return nullptr;
  auto* words = static_cast<std::uint16_t*>(memory);
  if (fresh) flash_factory_fill(bytes_of(words), preset);
  return words;
}

void load_protection(const std::string& dir, FlashDevice& device, const BoardPreset& preset) {
  device.scheme = model_scheme(preset);
  device.protected_blocks.fill(0);
  if (dir.empty()) return;
  std::ifstream in(protection_file(dir), std::ios::binary);
  std::uint8_t scheme = 0;
  std::array<std::uint8_t, kFlashBlocks> blocks{};
  // A record shorter than one scheme byte plus one byte per block leaves the model's scheme and no
  // protected blocks.
  if (!in.read(reinterpret_cast<char*>(&scheme), 1) || !in.read(reinterpret_cast<char*>(blocks.data()), blocks.size()))
    return;
  // An unknown scheme byte keeps the model's scheme while the block bytes are still taken; any
  // nonzero byte protects its block.
  if (scheme == static_cast<std::uint8_t>(FlashProtectionScheme::kPersistent) ||
      scheme == static_cast<std::uint8_t>(FlashProtectionScheme::kLegacyGroups))
    device.scheme = static_cast<FlashProtectionScheme>(scheme);
  for (std::uint32_t block = 0; block < kFlashBlocks; ++block) device.protected_blocks[block] = blocks[block] != 0;
}

}  // namespace

std::string flash_store_file(const std::string& dir) { return dir + "/flash.bin"; }

bool flash_store_open(FlashStore& store, FlashDevice& device, const BoardPreset& preset, const std::string& dir) {
  store.dir = dir;
  store.file_backed = false;
  if (!dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    store.mapping = map_file(flash_store_file(dir), preset);
    store.file_backed = store.mapping != nullptr;
    if (!store.file_backed) board_log(kBoardLogError, "flash: cannot map " + flash_store_file(dir));
  }
  if (store.mapping == nullptr) {
    store.mapping = map_anonymous();
    if (store.mapping == nullptr) return false;
    flash_factory_fill(bytes_of(store.mapping), preset);
  }
  device.words = store.mapping;
  // An anonymous array passes an empty directory, so its protection starts from the model's
  // defaults, never from a file.
  load_protection(store.file_backed ? dir : std::string(), device, preset);
  return true;
}

void flash_store_save_protection(FlashStore& store, FlashDevice& device) {
  if (!device.protection_changed) return;
  device.protection_changed = false;
  if (!store.file_backed) return;
  std::string record(1, static_cast<char>(device.scheme));
  record.append(reinterpret_cast<const char*>(device.protected_blocks.data()), device.protected_blocks.size());
  plat::replace_file_contents(protection_file(store.dir), 0644, record);
}

void flash_store_close(FlashStore& store, FlashDevice& device) {
  flash_store_save_protection(store, device);
  if (store.mapping != nullptr) ::munmap(store.mapping, kFlashBytes);
  store.mapping = nullptr;
  device.words = nullptr;
}

}  // namespace plat::board
