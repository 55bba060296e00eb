// One flash section of one device: its firmware description and state as
// the module reports them, and the long operations on it (program, read to
// a file, state with the worker).
#pragma once

#include <cstdint>
#include <string>

#include "source/vkm/QelDevManCtrl.h"

class Board;
class UserInterface;

inline constexpr std::uint32_t kWholeFlash = 65535;
inline constexpr std::uint32_t kStateUnreadable = 156;
inline constexpr std::uint32_t kStateNotConfigured = 0x400;
inline constexpr std::uint32_t kFileNameKindPath = 1;
inline constexpr std::uint32_t kFileNameKindConfiguration = 2;

class FlashComponent {
 public:
  FlashComponent(Board* owner, std::uint32_t boardIndex, std::uint32_t sectionIndex, std::uint32_t subIndex,
                 const char* moduleFileName);

  // Reads the description and the section's parameters again: 1, or 0 when
  // the device cannot be connected.
  std::uint32_t Refresh();
  // The firmware state: through the worker with a window, else asked
  // directly for a section whose state the module computes (attribute bit
  // 2); 156 when it cannot be read.
  std::uint32_t GetFirmwareState(UserInterface* window, bool clear);
  // Compares the firmware file's header with the one the registry keeps:
  // *result 8 when the file's header cannot be read, 24 when the registry's
  // cannot, else the differences; answers the file's reading status.
  std::int32_t CompareRegistryHeader(std::uint32_t* result);

  std::uint32_t Program(const char* file, std::uint32_t options, QelDevManProgress progress, void* context,
                        UserInterface* window);
  std::uint32_t ProgramWholeFlash(const char* file, QelDevManProgress progress, void* context, UserInterface* window);
  std::uint32_t ReadToFile(const char* file, std::uint32_t section, QelDevManProgress progress, void* context,
                           UserInterface* window);

  // kFileNameKindPath: the firmware file (false above 260 characters);
  // kFileNameKindConfiguration: "<driver directory>\<name>".
  bool SetFirmwareFile(const char* name, std::uint32_t kind);
  const char* GetFileName(std::uint32_t kind) const;
  // No firmware file from a configuration.
  void ClearConfigurationFile() { configurationPath_[0] = '\0'; }
  // The registry key a configuration names for the section's firmware.
  void SetRegistryKey(const char* key);
  const char* RegistryKey() const { return registryKey_; }

  std::uint32_t BoardIndex() const { return boardIndex_; }
  std::uint32_t SectionIndex() const { return sectionIndex_; }
  std::uint32_t SubIndex() const { return subIndex_; }
  Board* Owner() const { return owner_; }
  const char* Name() const { return description_.sectionName; }
  const char* Description() const { return description_.description; }
  std::uint32_t Attributes() const { return description_.attributes; }
  // The index configuration files name the section's firmware by: its id.
  std::uint32_t FirmwareIndex() const { return description_.sectionId; }
  bool HasAttribute(std::uint32_t bit) const { return (description_.attributes >> bit & 1) != 0; }
  std::uint32_t FirmwareState() const { return state_; }
  void SetFirmwareState(std::uint32_t state) { state_ = state; }
  std::uint32_t Locked() const { return locked_; }
  std::uint32_t Parameter17() const { return parameter17_; }
  std::uint32_t Parameter24() const { return parameter24_; }

 private:
  bool ReadDescription();
  std::uint32_t RunWorker(std::uint32_t operation, std::uint32_t section, const char* file, std::uint32_t options,
                          QelDevManProgress progress, void* context, UserInterface* window);

  Board* owner_;
  const QelDevManCtrlInterface* table_;
  std::uint32_t boardIndex_;
  std::uint32_t sectionIndex_;
  std::uint32_t subIndex_;
  std::uint32_t state_ = 0;
  std::uint32_t locked_ = 0;
  std::uint32_t parameter17_ = 0;
  std::uint32_t parameter24_ = 0;
  char filePath_[261] = {};
  char configurationPath_[261] = {};
  char registryKey_[261] = {};
  char moduleFileName_[256] = {};
  QelFirmwareDescInfo description_{};
};
