// One device-control module (a ".vkm" plug-in of the system directory) and
// the boards it reports, built from its QelDevManCtrlInterface table. The
// device manager never touches a board itself: every call goes through the
// table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/boards/Board.h"
#include "platform/win/loader/library.h"
#include "source/vkm/QelDevManCtrl.h"

inline constexpr std::uint32_t kMaxBoards = 16;
inline constexpr std::uint32_t kNameSize = 256;

// The file names (without directory) of every ".vkm" file of the system
// directory, the extension matched without regard to case, in name order;
// at most `limit` of them.
std::vector<std::string> FindDeviceModules(std::uint32_t limit);

class DeviceModule {
 public:
  DeviceModule() = default;
  ~DeviceModule();
  DeviceModule(const DeviceModule&) = delete;
  DeviceModule& operator=(const DeviceModule&) = delete;

  // Loads the module by its file name, takes its table and builds one board
  // per board it reports (at most 16); the number of boards, 0 when the
  // module cannot be used (it is then unloaded).
  std::uint32_t Load(const char* fileName, std::uint32_t moduleIndex);
  // Deletes the boards, closes the module's board table and frees it; the
  // number of boards deleted.
  std::uint32_t Unload();

  std::uint32_t BoardCount() const { return boardCount_; }
  BaseBoard* GetBoard(std::uint32_t index) const;
  const QelDevManCtrlInterface* Table() const { return table_; }
  // The file name up to its first ".".
  const char* BaseName() const { return baseName_; }
  const std::string& FileName() const { return fileName_; }

  // The name of a board's sub-device 0; null when the module cannot tell.
  const char* GetName(std::uint32_t boardIndex);
  // The name of the environment variable naming the driver directory.
  const char* GetEnvVarName(std::uint32_t index);
  // The driver directory: that variable's value, at most 260 characters.
  std::string DriverDirectory();
  // True when a board has a flash component.
  bool HasBoards() const;

  // Appends one line to "<driver directory>\bin\report.txt"; false when the
  // file cannot be opened.
  bool WriteReport(std::uint32_t newlines, std::uint32_t indent, const char* a = "", const char* b = "",
                   const char* c = "", const char* d = "");

  // Device parameters of board 0 (0 when the module cannot tell).
  std::uint32_t GetParameter7();
  std::uint32_t GetParameter6();
  std::uint32_t SetParameter0x80000002(std::uint32_t value);

  // The computer must restart once the firmware is updated: set by a
  // configuration that says so, or by a reset that answered 137; it
  // outlives an update run.
  bool RestartFlag() const { return restartFlag_; }
  void SetRestartFlag(bool restart) { restartFlag_ = restart; }

 private:
  std::uint32_t GetBoardParameter(std::uint32_t id);

  std::vector<std::unique_ptr<BaseBoard>> boards_;
  std::uint32_t boardCount_ = 0;
  QelDevManCtrlInterface tableCopy_{};
  const QelDevManCtrlInterface* table_ = nullptr;
  plat::ModuleHandle module_ = nullptr;
  char name_[kNameSize] = {};
  char variableName_[kNameSize] = {};
  QelDevManCtrlGetInterfaceFn getInterface_ = nullptr;
  char baseName_[kNameSize] = {};
  std::string fileName_;
  bool restartFlag_ = false;
};
