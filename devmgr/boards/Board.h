// One device of a module: a board (BaseBoard, its sub-device 0, with the
// board's further sub-devices as children) or one of those sub-devices
// (Board). Each caches what the module reports of it and brackets every
// access with the module's connect and disconnect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/update/CfcConfiguration.h"
#include "devmgr/boards/EepromComponent.h"
#include "devmgr/boards/FlashComponent.h"
#include "driver/user/library/YatBoardSetup.h"
#include "source/vkm/QelDevManCtrl.h"

class UserInterface;

inline constexpr std::uint32_t kMaxFlashComponents = 30;
inline constexpr std::uint32_t kMaxChildren = 16;
inline constexpr std::size_t kMaxConfigurationName = 260;

// Statuses the device manager tells apart.
inline constexpr std::uint32_t kStatusNotImplemented = 70;
inline constexpr std::uint32_t kStatusBoardInUse = 84;
inline constexpr std::uint32_t kStatusRebootNeeded = 137;
inline constexpr std::uint32_t kStatusRegistry = 128;
inline constexpr std::uint32_t kStatusConfigurationMismatch = 130;

// Device parameters.
inline constexpr std::uint32_t kPrmMultiFirmwareConfig = 8;
inline constexpr std::uint32_t kPrmOtherOpeners = 13;
inline constexpr std::uint32_t kPrmInitError = 33;
inline constexpr std::uint32_t kPrmEnableMultiFirmware = 0x80000002u;
inline constexpr std::uint32_t kPrmWriteMultiFirmwareConfig = 0x80000003u;

// Bit 3 of the multi-firmware record's flags (QelMultiFirmwareCfgInfo,
// 276 bytes): the board's firmware was loaded by hand. The board library
// keeps the configuration file it had when a record with this bit is
// stored, and the module then counts the board as configured; the device
// manager shows such a board as "Manual Configuration". Whether boards
// share one configuration goes to the module through 0x80000002 instead.
inline constexpr std::uint32_t kMultiFirmwareLoadedByHand = 0x8;

class Board {
 public:
  Board(const QelDevManCtrlInterface* table, std::uint32_t boardIndex, std::uint32_t subIndex,
        const char* moduleFileName);
  virtual ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // A sub-device has no children.
  virtual Board* GetChild(std::uint32_t index);
  virtual std::uint32_t ChildCount() const { return 0; }
  // The configurations the last scan of the configuration files offered a
  // board; a sub-device is offered none.
  virtual const BoardConfigurations* OfferedConfigurations() const { return nullptr; }

  const QelDevManCtrlInterface* Table() const { return table_; }
  std::uint32_t BoardIndex() const { return boardIndex_; }
  std::uint32_t SubIndex() const { return subIndex_; }
  const char* Name() const { return name_; }
  void SetName(const char* name);
  const char* ModuleFileName() const { return moduleFileName_; }
  std::uint32_t InterfaceVersion() const { return interfaceVersion_; }

  EepromComponent* GetEepromComponent() const { return eeprom_.get(); }
  std::uint32_t EepromComponentsReported() const { return eepromReported_; }
  std::uint32_t FlashComponentCount() const { return static_cast<std::uint32_t>(flash_.size()); }
  std::uint32_t FlashSectionsReported() const { return flashReported_; }
  FlashComponent* GetFlashComponent(std::uint32_t index) const;

  // The module's connect: 0 taken (or the module has no lock: its status 70,
  // or no connect at all); any other status answered as it is and, with
  // `report`, warned of in the output pane.
  std::uint32_t LockDevice(bool report);
  void UnlockDevice();
  bool CanConnect();
  // The number of other processes that have the module open.
  std::uint32_t GetOtherOpeners(std::uint32_t* count);
  // The board's initialisation error, or the status of the query; 0 when the
  // module cannot tell.
  std::uint32_t GetParameter33();
  bool GetSubDeviceName(std::uint32_t index, char* buffer, std::uint32_t size);

  void SetConfiguration(std::uint32_t kind, std::uint32_t id, const char* name, std::uint32_t value);
  void GetConfiguration(std::uint32_t* kind, std::uint32_t* id, char* nameBuffer, std::size_t size,
                        std::uint32_t* value) const;
  std::uint32_t DefaultConfigurationId() const { return defaultConfigurationId_; }
  // Bit 3 of the record the board was built with.
  bool FirmwareLoadedByHand() const { return loadedByHand_ != 0; }
  // Stores the configuration fields as the board's multi-firmware record;
  // `loadedByHand` sets bit 3. 70 counts as 0.
  std::uint32_t WriteMultiFirmwareConfig(bool loadedByHand);

  // Resets the board through the worker, then has the module build its
  // board table again: 0, 84 (in use), 137 (restart needed), 70 (no reset)
  // or another status.
  std::uint32_t Reset(UserInterface* window);
  // Refreshes every flash component; the OR of their answers.
  std::uint32_t RefreshFlashComponents();
  bool FlashInformationCurrent() const { return flashInformationCurrent_ != 0; }
  bool FirmwareChecked() const { return firmwareChecked_ != 0; }

  // The board configuration in a configuration ini file (BoardConfiguration.cpp).
  std::uint32_t SaveBoardConfiguration(const char* file, bool byName, bool serialPorts, bool ids);
  std::uint32_t CheckBoardConfiguration(const char* section, const char* file, bool showBox, bool quiet);
  std::uint32_t ApplyBoardConfiguration(const char* file, bool byName, bool searchAll, bool showBox,
                                        std::uint32_t boardCount, const char* baseName);

  // Words kept for the pages: the reset-needed flag and the update's words.
  std::uint32_t pageWords[4] = {};

 protected:
  std::uint32_t firmwareChecked_ = 0;
  std::uint32_t flashInformationCurrent_ = 0;

 private:
  void ReadMultiFirmwareConfig();
  std::string EepromText(const char* fieldName) const;
  std::uint32_t ShowCheckFailure(const char* boxFormat, const std::string& device, const std::string& expected,
                                 bool showBox);
  std::uint32_t ApplySerialPorts(const char* file);
  void TakeDefaultConfiguration();

  std::unique_ptr<EepromComponent> eeprom_;
  std::vector<std::unique_ptr<FlashComponent>> flash_;
  char name_[256] = {};
  const QelDevManCtrlInterface* table_;
  std::uint32_t eepromReported_ = 0;
  std::uint32_t flashReported_ = 0;
  std::uint32_t boardIndex_;
  std::uint32_t subIndex_;
  char moduleFileName_[256] = {};
  char configurationName_[kMaxConfigurationName + 1] = {};
  std::uint32_t configurationId_ = 0;
  std::uint32_t defaultConfigurationId_ = 0;
  std::uint32_t configurationValue_ = 0;
  std::uint32_t loadedByHand_ = 0;
  std::uint32_t configurationKind_ = 0;
  std::uint32_t interfaceVersion_ = 0;
};

class BaseBoard : public Board {
 public:
  BaseBoard(const QelDevManCtrlInterface* table, std::uint32_t boardIndex, const char* moduleFileName,
            std::uint32_t moduleIndex);
  ~BaseBoard() override;

  Board* GetChild(std::uint32_t index) override;
  std::uint32_t ChildCount() const override { return static_cast<std::uint32_t>(children_.size()); }
  std::uint32_t ModuleIndex() const { return moduleIndex_; }
  // The configurations the last scan of the configuration files offered.
  BoardConfigurations& Configurations() { return configurations_; }
  const BoardConfigurations& Configurations() const { return configurations_; }
  const BoardConfigurations* OfferedConfigurations() const override { return &configurations_; }

  // Asks the board's sections with a module-computed state (and, when they
  // tell nothing, the children's) whether an update is needed; the answer,
  // with the first differing section's state as text.
  bool CheckFirmware(UserInterface* window, std::string* text);
  bool GetFirmwareStatus(std::string* text) const;

 private:
  std::vector<std::unique_ptr<Board>> children_;
  BoardConfigurations configurations_;
  std::string firmwareStatusText_;
  std::uint32_t updateNeeded_ = 0;
  std::uint32_t moduleIndex_;
};

// The texts of a firmware state's bits, in their order (0x400 alone when set).
std::string FirmwareStatusText(std::uint32_t state);
