/*
 * Builds the device manager's model of one module's boards from the module's control table. A
 * Board queries the table once, at construction, for its interface version, board info and
 * multi-firmware record. It then creates one FlashComponent per reported flash section, up to 30,
 * and at most one EepromComponent. BaseBoard is sub-device 0 of a board: it adds a child Board for
 * each further sub-device, up to 16, and checks firmware as soon as they exist. Each table entry
 * is tested for null before it is called, and a missing entry gives a neutral answer instead of a
 * call. Reset clears the cached flags, resets through a worker, then has the module rebuild its
 * board table.
 */
#include "devmgr/boards/Board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "devmgr/boards/NewThread.h"
#include "devmgr/UserInterface.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisStrings.h"
#include "qellib/QelLog.h"

namespace {

// Only the low byte of the connect status is compared with kStatusNotImplemented, so for example
// 0x146 (low byte 0x46, that is 70) also counts as a module without a lock.
constexpr std::uint32_t kLowByte = 0xFF;

// snprintf truncates longer text and terminates the buffer whenever size is above 0; a null source
// is copied as empty text.
void CopyText(char* to, std::size_t size, const char* from) {
  if (size == 0) return;
  std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

}  // namespace

// The table is dereferenced without a check, so it must not be null. The board info must be read
// before the flash loop, because flashReported_ bounds that loop.
Board::Board(const QelDevManCtrlInterface* table, std::uint32_t boardIndex, std::uint32_t subIndex,
             const char* moduleFileName)
    : table_(table), boardIndex_(boardIndex), subIndex_(subIndex) {
  if (table_->QelGetInterfaceVersion != nullptr) table_->QelGetInterfaceVersion(&interfaceVersion_);
  // Zero-initialised, so a module without QelGetBoardInfo reports no sections and no EEPROM, and
  // no components are built.
  QelDevManBoardInfo info{};
  if (table_->QelGetBoardInfo != nullptr) table_->QelGetBoardInfo(boardIndex_, subIndex_, &info, sizeof info);
  eepromReported_ = info.eepromCount;
  flashReported_ = info.flashSectionCount;
  ReadMultiFirmwareConfig();
  // A freshly built board counts as current and checked; Reset and a failed CheckFirmware clear
  // these flags.
  flashInformationCurrent_ = 1;
  firmwareChecked_ = 1;
  // Copied before the components are built, because each FlashComponent is given moduleFileName_
  // rather than the caller's string.
  CopyText(moduleFileName_, sizeof moduleFileName_, moduleFileName);
  // The model holds 30 sections and one EEPROM component per device.
  if (flashReported_ > kMaxFlashComponents)
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis, board %u device %u reports %u flash sections, %u kept",
              boardIndex_, subIndex_, flashReported_, kMaxFlashComponents);
  // For example, with 35 reported sections, sections 0 to 29 are built and the warning above is
  // logged. A section whose allocation fails is left out instead of ending construction.
  for (std::uint32_t section = 0; section < flashReported_ && section < kMaxFlashComponents; ++section) {
    std::unique_ptr<FlashComponent> component(new (std::nothrow)
                                                  FlashComponent(this, boardIndex_, section, subIndex_, moduleFileName_));
    if (component) flash_.push_back(std::move(component));
  }
  if (eepromReported_ > 1)
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis, board %u device %u reports %u EEPROM components, 1 kept",
              boardIndex_, subIndex_, eepromReported_);
  // Only component 0 is built, and eeprom_ stays null on allocation failure, so GetEepromComponent
  // can return null even when EEPROMs were reported.
  if (eepromReported_ > 0) eeprom_.reset(new (std::nothrow) EepromComponent(this, boardIndex_, subIndex_, 0));
}

Board::~Board() = default;

// A plain Board has no children, whatever the index.
Board* Board::GetChild(std::uint32_t) { return nullptr; }

void Board::SetName(const char* name) { CopyText(name_, sizeof name_, name); }

FlashComponent* Board::GetFlashComponent(std::uint32_t index) const {
  return index < flash_.size() ? flash_[index].get() : nullptr;
}

// The query passes the board index with zeros for the other two arguments, so a sub-device reads
// the same record as its board. On a missing entry or a nonzero status, every configuration field
// keeps its initial 0 or empty value.
void Board::ReadMultiFirmwareConfig() {
  if (table_->QelGetFirmwarePrm == nullptr) return;
  QelMultiFirmwareCfgInfo record{};
  if (table_->QelGetFirmwarePrm(boardIndex_, 0, 0, kPrmMultiFirmwareConfig, sizeof record, &record) != 0) return;
  configurationId_ = record.CfcId;
  loadedByHand_ = (record.flags & kMultiFirmwareLoadedByHand) != 0 ? 1 : 0;
  std::memcpy(configurationName_, record.CfcName, sizeof record.CfcName);
  // Written in case the record's name fills its field with no terminator.
  configurationName_[kMaxConfigurationName] = '\0';
  configurationValue_ = record.DefaultFirmwareIndex;
}

std::uint32_t Board::LockDevice(bool report) {
  if (table_->QelConnect == nullptr) return 0;
  const std::uint32_t status = table_->QelConnect(boardIndex_, subIndex_);
  // With the masked status at 70 the module has no lock to take, so 0 is returned as if the lock
  // were taken, and no warning is output.
  if ((status & kLowByte) == kStatusNotImplemented) return 0;
  if (status != 0 && report) OutputToMainDialog(kOutputWarning, kStrCannotConnect);
  return status;
}

void Board::UnlockDevice() {
  if (table_->QelDisconnect != nullptr) table_->QelDisconnect(boardIndex_, subIndex_);
}

// Probes by taking and releasing the lock. On failure nothing was taken, so UnlockDevice is called
// only after a successful lock.
bool Board::CanConnect() {
  if (LockDevice(false) != 0) return false;
  UnlockDevice();
  return true;
}

std::uint32_t Board::GetOtherOpeners(std::uint32_t* count) {
  *count = 0;
  if (table_->QelGetFirmwarePrm == nullptr) return kStatusNotImplemented;
  const std::uint32_t status = table_->QelGetFirmwarePrm(boardIndex_, 0, 0, kPrmOtherOpeners, sizeof *count, count);
  if (status != 0) *count = 0;
  return status;
}

std::uint32_t Board::GetParameter33() {
  if (table_->QelGetFirmwarePrm == nullptr) return 0;
  std::uint32_t value = 0;
  const std::uint32_t status = table_->QelGetFirmwarePrm(boardIndex_, 0, 0, kPrmInitError, sizeof value, &value);
  // A nonzero query status is returned in place of the value, so both share one range of answers.
  return status != 0 ? status : value;
}

bool Board::GetSubDeviceName(std::uint32_t index, char* buffer, std::uint32_t size) {
  return table_->QelGetSubDeviceName != nullptr &&
         table_->QelGetSubDeviceName(boardIndex_, index + 1, buffer, size) == 0;
}

// Only updates the cached fields; nothing reaches the module until WriteMultiFirmwareConfig.
void Board::SetConfiguration(std::uint32_t kind, std::uint32_t id, const char* name, std::uint32_t value) {
  configurationKind_ = kind;
  configurationId_ = id;
  CopyText(configurationName_, sizeof configurationName_, name);
  configurationValue_ = value;
}

void Board::GetConfiguration(std::uint32_t* kind, std::uint32_t* id, char* nameBuffer, std::size_t size,
                             std::uint32_t* value) const {
  if (kind != nullptr) *kind = configurationKind_;
  if (id != nullptr) *id = configurationId_;
  // The smaller of the two sizes bounds the copy: with size 1000, at most 261 bytes are written. A
  // size of 0 writes nothing.
  if (nameBuffer != nullptr) CopyText(nameBuffer, std::min(size, sizeof configurationName_), configurationName_);
  if (value != nullptr) *value = configurationValue_;
}

std::uint32_t Board::WriteMultiFirmwareConfig(bool loadedByHand) {
  if (table_->QelSetFirmwarePrm == nullptr) return 0;
  QelMultiFirmwareCfgInfo record{};
  record.CfcId = configurationId_;
  // The flag comes from the argument, not from loadedByHand_, so the value read at construction is
  // not carried over.
  record.flags = loadedByHand ? kMultiFirmwareLoadedByHand : 0;
  std::memcpy(record.CfcName, configurationName_, sizeof record.CfcName);
  record.DefaultFirmwareIndex = configurationValue_;
  const std::uint32_t status = table_->QelSetFirmwarePrm(boardIndex_, 0, 0, kPrmWriteMultiFirmwareConfig,
                                                         sizeof record, reinterpret_cast<std::int64_t>(&record));
  return status == kStatusNotImplemented ? 0 : status;
}

std::uint32_t Board::Reset(UserInterface* window) {
  // Checked before the flags are cleared, so a module without reset leaves the board's state as it
  // was.
  if (table_->QelResetBoard == nullptr) return kStatusNotImplemented;
  // Cleared before the worker runs, so after a failed reset the board counts as neither current
  // nor checked.
  flashInformationCurrent_ = 0;
  firmwareChecked_ = 0;
  NewThreadRequest request;
  request.boardIndex = boardIndex_;
  request.subIndex = subIndex_;
  request.operation = kOperationReset;
  request.window = window;
  request.table = table_;
  const std::uint32_t status = NewThread().RunWithWorkerThread(&request);
  // A failed reset returns the worker's status as it is, and the board table is not rebuilt.
  if (status != 0) return status;
  // The board came back: the module builds its own board table again.
  if (table_->QelCloseBoards != nullptr) table_->QelCloseBoards();
  std::uint32_t count = 0;
  // The rebuilt board count is discarded; the answer is the initialisation status, or 0 when the
  // entry is missing.
  return table_->QelInitBoard != nullptr ? table_->QelInitBoard(&count) : 0;
}

std::uint32_t Board::RefreshFlashComponents() {
  std::uint32_t answers = 0;
  // For example, answers 0x2 and 0x4 give 0x6. Only an all-zero result, including no components at
  // all, marks the information current; a nonzero result leaves the flag unchanged.
  for (const auto& component : flash_) answers |= component->Refresh();
  if (answers == 0) flashInformationCurrent_ = 1;
  return answers;
}

BaseBoard::BaseBoard(const QelDevManCtrlInterface* table, std::uint32_t boardIndex, const char* moduleFileName,
                     std::uint32_t moduleIndex)
    : Board(table, boardIndex, 0, moduleFileName), moduleIndex_(moduleIndex) {
  configurations_.Clear();
  std::uint32_t count = 0;
  if (table->QelGetNbSubDevice != nullptr && table->QelGetNbSubDevice(boardIndex, &count) == 0) {
    if (count > kMaxChildren + 1)
      LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis, board %u reports %u sub-devices, %u kept", boardIndex,
                count, kMaxChildren + 1);
    // The reported count includes sub-device 0, so children start at 1. For example, a count of 20
    // builds sub-devices 1 to 16 and logs the warning, since 20 exceeds 17.
    for (std::uint32_t i = 1; i < count && children_.size() < kMaxChildren; ++i) {
      // Taken from the vector's size rather than from i, so sub indexes stay dense after an
      // allocation failure.
      const auto sub = static_cast<std::uint32_t>(children_.size() + 1);
      std::unique_ptr<Board> child(new (std::nothrow) Board(table, boardIndex, sub, moduleFileName));
      if (child) children_.push_back(std::move(child));
    }
  }
  // Runs last, because the check walks the children built above.
  CheckFirmware(nullptr, nullptr);
}

BaseBoard::~BaseBoard() = default;

Board* BaseBoard::GetChild(std::uint32_t index) {
  return index < children_.size() && index < kMaxChildren ? children_[index].get() : nullptr;
}

bool BaseBoard::CheckFirmware(UserInterface* window, std::string* text) {
  // Cleared up front, so a board that cannot connect ends with empty text, no update needed and
  // firmwareChecked_ at 0.
  firmwareStatusText_.clear();
  updateNeeded_ = 0;
  if (text != nullptr) text->clear();
  if (!CanConnect()) {
    firmwareChecked_ = 0;
    return false;
  }
  for (std::uint32_t i = 0; i < FlashComponentCount(); ++i) {
    FlashComponent* component = GetFlashComponent(i);
    if (!component->HasAttribute(2)) continue;
    const std::uint32_t state = component->GetFirmwareState(window, true);
    if (state == 0) continue;
    // The section name is left out for a not-configured state. For example, a section named Flash0
    // with state 0x6 gives "Flash0:Older version.:Newer version.".
    firmwareStatusText_ = ((state & kStateNotConfigured) != 0 ? std::string() : std::string(component->Name())) +
                          FirmwareStatusText(state);
    updateNeeded_ = 1;
    if (text != nullptr) *text = firmwareStatusText_;
    break;
  }
  // Children are consulted only when no board section differed. Each of their sections is asked
  // regardless of attribute 2, with no window, and they give no text.
  for (std::uint32_t c = 0; updateNeeded_ == 0 && c < ChildCount(); ++c) {
    Board* child = GetChild(c);
    for (std::uint32_t i = 0; updateNeeded_ == 0 && i < child->FlashComponentCount(); ++i)
      if (child->GetFlashComponent(i)->GetFirmwareState(nullptr, true) != 0) updateNeeded_ = 1;
  }
  firmwareChecked_ = 1;
  return updateNeeded_ != 0;
}

// Answers from the last CheckFirmware without contacting the module.
bool BaseBoard::GetFirmwareStatus(std::string* text) const {
  if (text != nullptr) *text = firmwareStatusText_;
  return updateNeeded_ != 0;
}

std::string FirmwareStatusText(std::uint32_t state) {
  // When the not-configured bit is set, every other bit is ignored.
  if ((state & kStateNotConfigured) != 0) return ":Board has not been configured.";
  static constexpr struct {
    std::uint32_t bit;
    const char* text;
  } kTexts[] = {
      {0x200, ":The backup is used."},    {0x2, ":Older version."},   {0x4, ":Newer version."},
      {0x8, ":Header is different."},     {0x10, ":Content is different."}, {0x40, ":Older date."},
      {0x80, ":Newer date."},             {0x100, ":Checksum mismatch."},
  };
  std::string text;
  for (const auto& entry : kTexts)
    if ((state & entry.bit) != 0) text += entry.text;
  return text;
}
