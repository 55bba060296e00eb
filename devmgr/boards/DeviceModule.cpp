/*
 * Finds device-control modules, files ending in ".vkm" in the system directory, and loads one at a
 * time into a DeviceModule. Load gets the module's interface table through its exported getter and
 * copies it into the object. It then initialises the boards and builds a named BaseBoard per
 * reported board, with names for their sub-devices. The boards keep a pointer to that copied
 * table, so Unload destroys them before the module's close call and the library's release. Unload
 * runs at the start of every Load and in the destructor, so a DeviceModule holds at most one
 * module. Module-wide parameters are queried with board, sub-device and section 0.
 */
#include "devmgr/boards/DeviceModule.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "devmgr/Environment.h"
#include "devmgr/report/SysInfo.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"

namespace {

constexpr const char* kModuleExtension = ".vkm";
constexpr std::uint32_t kPrmMultipleConfigurations = 6;
constexpr std::uint32_t kPrmSharedConfiguration = 7;

bool HasModuleExtension(const std::string& name) {
  const std::size_t length = std::strlen(kModuleExtension);
  // Case-insensitive, and the name must be longer than the extension, so a file named ".vkm" alone
  // is excluded.
  return name.size() > length && strcasecmp(name.c_str() + name.size() - length, kModuleExtension) == 0;
}

}  // namespace

std::vector<std::string> FindDeviceModules(std::uint32_t limit) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  // Errors go into error rather than throwing, so an unreadable directory yields an empty list.
  for (const auto& entry : fs::directory_iterator(plat::system_dir(), error)) {
    const std::string name = entry.path().filename().string();
    if (HasModuleExtension(name) && entry.is_regular_file(error)) names.push_back(name);
  }
  // Sorted before truncation, so the kept modules do not depend on directory order. For example,
  // with limit 2, "b.vkm", "A.vkm" and "c.VKM" keep "A.vkm" and "b.vkm".
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  if (names.size() > limit) {
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis, %zu device-control modules found, the first %u kept",
              names.size(), limit);
    names.resize(limit);
  }
  return names;
}

DeviceModule::~DeviceModule() { Unload(); }

// Returns the number of boards built. Every failure returns 0 with the module unloaded.
std::uint32_t DeviceModule::Load(const char* fileName, std::uint32_t moduleIndex) {
  Unload();
  if (fileName == nullptr) return 0;
  module_ = plat::load_library(fileName);
  if (module_ == nullptr) return 0;
  getInterface_ =
      reinterpret_cast<QelDevManCtrlGetInterfaceFn>(plat::get_proc_address(module_, kQelDevManCtrlGetInterfaceName));
  if (getInterface_ == nullptr) {
    Unload();
    return 0;
  }
  fileName_ = fileName;
  // The name up to its first dot, so "abc.def.vkm" gives "abc"; a name without a dot is kept
  // whole.
  std::snprintf(baseName_, sizeof baseName_, "%s", fileName_.substr(0, fileName_.find('.')).c_str());
  // Zeroed first, so entries the module does not fill stay null, and every caller tests for null.
  tableCopy_ = QelDevManCtrlInterface{};
  getInterface_(&tableCopy_, sizeof tableCopy_);
  table_ = &tableCopy_;
  std::uint32_t reported = 0;
  if (table_->QelInitBoard != nullptr) table_->QelInitBoard(&reported);
  // Read as signed, so a count with its top bit set also unloads the module.
  if (static_cast<std::int32_t>(reported) <= 0) {
    Unload();
    return 0;
  }
  if (reported > kMaxBoards)
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Varnis, %s reports %u boards, %u kept", fileName, reported,
              kMaxBoards);
  for (std::uint32_t index = 0; index < std::min(reported, kMaxBoards); ++index) {
    std::unique_ptr<BaseBoard> board(new (std::nothrow) BaseBoard(table_, index, fileName, moduleIndex));
    // A failed allocation stops adding boards; the boards built so far are kept.
    if (!board) break;
    const char* name = GetName(index);
    char boardName[kNameSize];
    // For example, board 0 whose sub-device 0 is named "Card" becomes "Card_1"; without a name it
    // becomes "_1".
    std::snprintf(boardName, sizeof boardName, "%s_%u", name != nullptr ? name : "", index + 1);
    board->SetName(boardName);
    // A sub-device is shown below its board as "<board> --> <sub-device>".
    for (std::uint32_t c = 0; c < board->ChildCount(); ++c) {
      char subName[kNameSize] = {};
      board->GetSubDeviceName(c, subName, sizeof subName);
      // Terminated in case the module filled the buffer. A failed query leaves it empty, giving
      // "Card_1 --> ".
      subName[sizeof subName - 1] = '\0';
      char childName[2 * kNameSize + 8];
      std::snprintf(childName, sizeof childName, "%s --> %s", boardName, subName);
      board->GetChild(c)->SetName(childName);
    }
    boards_.push_back(std::move(board));
  }
  boardCount_ = static_cast<std::uint32_t>(boards_.size());
  if (boardCount_ == 0) Unload();
  return boardCount_;
}

// Returns how many boards were deleted. Boards are cleared before the module closes its boards and
// the library is released.
std::uint32_t DeviceModule::Unload() {
  boardCount_ = 0;
  const auto deleted = static_cast<std::uint32_t>(boards_.size());
  boards_.clear();
  if (table_ != nullptr && table_->QelCloseBoards != nullptr) table_->QelCloseBoards();
  if (module_ != nullptr) plat::free_library(module_);
  module_ = nullptr;
  table_ = nullptr;
  getInterface_ = nullptr;
  return deleted;
}

BaseBoard* DeviceModule::GetBoard(std::uint32_t index) const {
  return index < boardCount_ && index < kMaxBoards ? boards_[index].get() : nullptr;
}

// Returns a buffer owned by the object, which the next call overwrites; the answer is null on
// failure.
const char* DeviceModule::GetName(std::uint32_t boardIndex) {
  if (table_ == nullptr || table_->QelGetSubDeviceName == nullptr ||
      table_->QelGetSubDeviceName(boardIndex, 0, name_, sizeof name_) != 0)
    return nullptr;
  name_[sizeof name_ - 1] = '\0';
  return name_;
}

// The board argument is ignored. The buffer is cleared first, so a missing entry gives empty text.
const char* DeviceModule::GetEnvVarName(std::uint32_t) {
  variableName_[0] = '\0';
  if (table_ != nullptr && table_->QelGetEnvironmentVariable != nullptr)
    table_->QelGetEnvironmentVariable(variableName_, sizeof variableName_);
  variableName_[sizeof variableName_ - 1] = '\0';
  return variableName_;
}

std::string DeviceModule::DriverDirectory() { return EnvironmentValue(GetEnvVarName(0)); }

// True only when some board has at least one flash component.
bool DeviceModule::HasBoards() const {
  return std::any_of(boards_.begin(), boards_.end(), [](const auto& board) { return board->FlashComponentCount() > 0; });
}

bool DeviceModule::WriteReport(std::uint32_t newlines, std::uint32_t indent, const char* a, const char* b,
                               const char* c, const char* d) {
  // Appends to report.txt in the program folder derived from the driver directory, creating the
  // folder first; the answer is false if the file cannot be opened.
  const std::string path = ProgramFolder(DriverDirectory()) + "\\report.txt";
  MakeFolderOf(path);
  std::FILE* file = std::fopen(plat::native_path(path).c_str(), "ab");
  if (file == nullptr) return false;
  SysInfo::WriteLine(file, newlines, indent, a, b, c, d);
  return SysInfo::Close(file);
}

// Answers 0 for no module, a missing entry or a failed query, so these cannot be told apart from a
// real value of 0.
std::uint32_t DeviceModule::GetBoardParameter(std::uint32_t id) {
  std::uint32_t value = 0;
  if (table_ == nullptr || table_->QelGetFirmwarePrm == nullptr ||
      table_->QelGetFirmwarePrm(0, 0, 0, id, sizeof value, &value) != 0)
    return 0;
  return value;
}

std::uint32_t DeviceModule::GetParameter7() { return GetBoardParameter(kPrmSharedConfiguration); }

std::uint32_t DeviceModule::GetParameter6() { return GetBoardParameter(kPrmMultipleConfigurations); }

std::uint32_t DeviceModule::SetParameter0x80000002(std::uint32_t value) {
  if (table_ == nullptr || table_->QelSetFirmwarePrm == nullptr) return 0;
  // The setter takes the value's address cast to a 64-bit integer; with no module loaded the
  // answer is 0.
  return table_->QelSetFirmwarePrm(0, 0, 0, kPrmEnableMultiFirmware, sizeof value, reinterpret_cast<std::int64_t>(&value));
}
