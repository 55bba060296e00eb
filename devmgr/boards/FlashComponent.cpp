/*
 * Wraps one flash section of a board: it caches the module's firmware description, state bits and
 * a few section parameters, and starts the long firmware operations. The constructor calls
 * Refresh, which reads all of these under the board's device lock. Program and ProgramWholeFlash
 * re-read the description after success, so Name and Description follow the new firmware. Long
 * operations and windowed state queries go through RunWorker, which hands a request to NewThread
 * so the module call runs on a worker thread.
 */
#include "devmgr/boards/FlashComponent.h"

#include <cstdio>
#include <cstring>

#include "devmgr/boards/Board.h"
#include "devmgr/Environment.h"
#include "devmgr/boards/NewThread.h"
#include "driver/user/firmware/Cbh.h"
#include "driver/user/firmware/CbhRecords.h"

namespace {

constexpr std::uint32_t kPrmFlashHeaderRegistry = 12;
constexpr std::uint32_t kPrmFirmwareStateBits = 1;
constexpr std::uint32_t kPrmLocked = 5;
constexpr std::uint32_t kPrmSeventeen = 17;
constexpr std::uint32_t kPrmTwentyFour = 24;
// GetFirmwareState tests this attribute bit. HasAttribute counts bits from 0, so it is the value 4
// within Attributes().
constexpr std::uint32_t kModuleComputesState = 2;
constexpr std::uint32_t kFileUnreadable = 8;
constexpr std::uint32_t kRegistryUnreadable = 24;
constexpr std::uint32_t kWholeFlashOptions = 1;
constexpr std::uint32_t kLowByte = 0xFF;

}  // namespace

FlashComponent::FlashComponent(Board* owner, std::uint32_t boardIndex, std::uint32_t sectionIndex,
                               std::uint32_t subIndex, const char* moduleFileName)
    : owner_(owner),
      table_(owner->Table()),
      boardIndex_(boardIndex),
      sectionIndex_(sectionIndex),
      subIndex_(subIndex) {
  std::snprintf(moduleFileName_, sizeof moduleFileName_, "%s", moduleFileName != nullptr ? moduleFileName : "");
  Refresh();
}

bool FlashComponent::ReadDescription() {
  QelFirmwareDescInfo record{};
  // The record starts zeroed and replaces the cached one even when the read fails. A failure
  // therefore also sets Attributes and FirmwareIndex to 0.
  const bool read = table_->QelGetFirmwareDescInfo != nullptr &&
                    table_->QelGetFirmwareDescInfo(boardIndex_, subIndex_, sectionIndex_, &record, sizeof record) == 0;
  record.description[sizeof record.description - 1] = '\0';
  record.sectionName[sizeof record.sectionName - 1] = '\0';
  record.versionText[sizeof record.versionText - 1] = '\0';
  description_ = record;
  // An empty or unreadable description shows as "Not Available" followed by a carriage return.
  if (!read || description_.description[0] == '\0')
    std::snprintf(description_.description, sizeof description_.description, "Not Available\r");
  return read;
}

std::uint32_t FlashComponent::Refresh() {
  // The state is rebuilt from zero. When the lock fails, Refresh answers 0 with a zero state and
  // keeps the previous description.
  state_ = 0;
  if (owner_->LockDevice(false) != 0) return 0;
  ReadDescription();
  if (table_->QelGetFirmwarePrm != nullptr) {
    std::uint32_t bits = 0;
    // These parameter reads ignore their status, so a failed read leaves the previous value. The
    // state bits below are merged only when their read succeeds.
    table_->QelGetFirmwarePrm(boardIndex_, subIndex_, sectionIndex_, kPrmLocked, sizeof locked_, &locked_);
    table_->QelGetFirmwarePrm(boardIndex_, subIndex_, sectionIndex_, kPrmSeventeen, sizeof parameter17_, &parameter17_);
    if (table_->QelGetFirmwarePrm(boardIndex_, subIndex_, sectionIndex_, kPrmFirmwareStateBits, sizeof bits, &bits) == 0)
      state_ |= bits;
    table_->QelGetFirmwarePrm(boardIndex_, subIndex_, sectionIndex_, kPrmTwentyFour, sizeof parameter24_, &parameter24_);
  }
  owner_->UnlockDevice();
  return 1;
}

std::uint32_t FlashComponent::GetFirmwareState(UserInterface* window, bool clear) {
  if (clear) state_ = 0;
  if (window != nullptr) {
    // The worker's answer, either a state or a connect status, is ORed into the cached state.
    state_ |= RunWorker(kOperationFirmwareState, sectionIndex_, "", 0, nullptr, nullptr, window);
    return state_;
  }
  // Without that attribute, no module call is made and the cached state is returned.
  if (!HasAttribute(kModuleComputesState)) return state_;
  // A module without a lock answers 70 to the connect and is asked all the same.
  const std::uint32_t lock = owner_->LockDevice(true);
  std::uint32_t value = 0;
  // Only the low byte of the lock status is compared with kStatusNotImplemented, so bits above it
  // do not stop the query.
  if ((lock == 0 || (lock & kLowByte) == kStatusNotImplemented) && table_->QelGetFirmwareState != nullptr &&
      table_->QelGetFirmwareState(boardIndex_, subIndex_, sectionIndex_, &value) == 0)
    state_ |= value;
  else
    state_ = kStateUnreadable;
  // The device is released only when the lock was actually taken.
  if (lock == 0) owner_->UnlockDevice();
  return state_;
}

std::int32_t FlashComponent::CompareRegistryHeader(std::uint32_t* result) {
  CbhHeader fromFile{};
  const QelHwStatus status = Cbh_ReadHeaderFromFile(configurationPath_, &fromFile);
  if (status != QELHW_OK) {
    *result = kFileUnreadable;
    // The registry branch below also answers this file status, so a registry failure returns
    // QELHW_OK with *result 24.
    return status;
  }
  CbhHeader fromRegistry{};
  if (table_->QelGetFirmwarePrm == nullptr ||
      table_->QelGetFirmwarePrm(boardIndex_, subIndex_, sectionIndex_, kPrmFlashHeaderRegistry, sizeof fromRegistry,
                                &fromRegistry) != 0) {
    *result = kRegistryUnreadable;
    return status;
  }
  *result = static_cast<std::uint32_t>(Cbh_CompareHeaders(&fromFile, sizeof fromFile, &fromRegistry, sizeof fromRegistry));
  return status;
}

std::uint32_t FlashComponent::RunWorker(std::uint32_t operation, std::uint32_t section, const char* file,
                                        std::uint32_t options, QelDevManProgress progress, void* context,
                                        UserInterface* window) {
  NewThreadRequest request;
  request.boardIndex = boardIndex_;
  request.subIndex = subIndex_;
  request.sectionIndex = section;
  request.options = options;
  std::snprintf(request.fileName, sizeof request.fileName, "%s", file != nullptr ? file : "");
  request.progress = progress;
  request.context = context;
  request.operation = operation;
  request.window = window;
  request.table = table_;
  // A temporary NewThread runs the request and blocks until the worker finishes, so the request
  // only needs to live for this call.
  return NewThread().RunWithWorkerThread(&request);
}

std::uint32_t FlashComponent::Program(const char* file, std::uint32_t options, QelDevManProgress progress,
                                      void* context, UserInterface* window) {
  const std::uint32_t status = RunWorker(kOperationProgram, sectionIndex_, file, options, progress, context, window);
  // The description is re-read only after a successful write and a successful lock. When the lock
  // fails, the write's status 0 is still returned.
  if (status == 0 && owner_->LockDevice(true) == 0) {
    ReadDescription();
    owner_->UnlockDevice();
  }
  return status;
}

std::uint32_t FlashComponent::ProgramWholeFlash(const char* file, QelDevManProgress progress, void* context,
                                                UserInterface* window) {
  // Section kWholeFlash with options 1 addresses the whole flash, yet the description re-read
  // afterwards is still this section's own.
  const std::uint32_t status = RunWorker(kOperationProgram, kWholeFlash, file, kWholeFlashOptions, progress, context,
                                         window);
  if (status == 0 && owner_->LockDevice(true) == 0) {
    ReadDescription();
    owner_->UnlockDevice();
  }
  return status;
}

std::uint32_t FlashComponent::ReadToFile(const char* file, std::uint32_t section, QelDevManProgress progress,
                                         void* context, UserInterface* window) {
  // Reading leaves the device unchanged, so the description is not re-read.
  return RunWorker(kOperationReadToFile, section, file, 0, progress, context, window);
}

bool FlashComponent::SetFirmwareFile(const char* name, std::uint32_t kind) {
  if (name == nullptr) return false;
  if (kind == kFileNameKindPath) {
    // The path is rejected rather than cut, because filePath_ holds exactly 260 characters plus
    // the terminator.
    if (std::strlen(name) > 260) return false;
    std::snprintf(filePath_, sizeof filePath_, "%s", name);
    return true;
  }
  if (kind == kFileNameKindConfiguration) {
    char variable[256] = {};
    // The module names the environment variable, whose value is the directory. The joined path is
    // cut to 260 characters without error.
    if (table_->QelGetEnvironmentVariable != nullptr) table_->QelGetEnvironmentVariable(variable, sizeof variable);
    variable[sizeof variable - 1] = '\0';
    std::snprintf(configurationPath_, sizeof configurationPath_, "%s\\%s", EnvironmentValue(variable).c_str(), name);
    return true;
  }
  return false;
}

void FlashComponent::SetRegistryKey(const char* key) {
  std::snprintf(registryKey_, sizeof registryKey_, "%s", key != nullptr ? key : "");
}

const char* FlashComponent::GetFileName(std::uint32_t kind) const {
  if (kind == kFileNameKindPath) return filePath_;
  if (kind == kFileNameKindConfiguration) return configurationPath_;
  // Any other kind has no file.
  return nullptr;
}
