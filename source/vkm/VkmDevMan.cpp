// The board-management table QelDevManCtrlInterface behind the export
// QelDevManCtrlGetInterface: the open and close of board management, the
// reset, the boards and their sub-devices, and the slots of the EEPROM
// fields (VkmFields.cpp) and of the firmware (VkmFirmwareSlots.cpp). The
// slots take no lock of their own; they reach the boards only through the
// server driver's table, bound while the module is open.
#include <algorithm>
#include <cstring>

#include "qellib/QelLog.h"
#include "source/vkm/QelBoardControl.h"
#include "source/vkm/QelDevManCtrl.h"
#include "source/vkm/VkmBoardModel.h"
#include "source/vkm/VkmFields.h"
#include "source/vkm/VkmFirmwareSlots.h"
#include "source/vkm/VkmModule.h"

namespace {

constexpr std::uint32_t kInterfaceVersion = 1;

// A slot that reaches the server driver, counted in for its whole run so
// that a close on another thread does not unload the driver under it.
template <auto Slot>
struct Gated;
template <typename... Args, std::uint32_t (*Slot)(Args...)>
struct Gated<Slot> {
  static std::uint32_t Call(Args... args) {
    const VkmDriverCall call;
    return Slot(args...);
  }
};

// Board management opens the module without the SDK's messaging; the table
// is built even when the open failed (it then finds no board).
std::uint32_t QelInitBoard(std::uint32_t* count) {
  if (count == nullptr) return kVkmNullPointer;
  const std::uint32_t opened = VkmOpen(0, 0);
  const std::uint32_t built = Gated<QelInitBoards>::Call(count);
  if (built != kVkmOk) *count = 0;
  return opened != kVkmOk ? opened : built;
}

std::uint32_t QelCloseBoards() {
  VkmClose();
  return kVkmOk;
}

std::uint32_t QelResetBoard(std::uint8_t boardNumber) {
  if (boardNumber == 0 || boardNumber > VkmModelBoardCount()) return kVkmIndexOutOfRange;
  return VkmResetBoard(boardNumber);
}

std::uint32_t QelGetBoardInfo(std::uint32_t board, std::uint32_t sub, void* out, std::uint32_t size) {
  const VkmSubDevice* device = nullptr;
  if (const std::uint32_t status = VkmModelSubDevice(board, sub, &device); status != kVkmOk) return status;
  if (out == nullptr) return kVkmNullPointer;
  if (size == 0) return kVkmZeroSize;
  const QelDevManBoardInfo info{0, device->eepromCount, device->sectionCount};
  std::memcpy(out, &info, std::min<std::size_t>(size, sizeof info));
  return kVkmOk;
}

std::uint32_t QelGetNbSubDevice(std::uint32_t board, std::uint32_t* count) {
  const VkmBoardEntry* entry = nullptr;
  if (const std::uint32_t status = VkmModelBoard(board, &entry); status != kVkmOk) return status;
  if (count == nullptr) return kVkmNullPointer;
  *count = entry->subCount;
  return kVkmOk;
}

// The name, cut to the caller's size with its terminating zero.
std::uint32_t QelGetSubDeviceName(std::uint32_t board, std::uint32_t sub, char* out, std::uint32_t size) {
  const VkmSubDevice* device = nullptr;
  if (const std::uint32_t status = VkmModelSubDevice(board, sub, &device); status != kVkmOk) return status;
  if (out == nullptr) return kVkmNullPointer;
  if (size == 0) return kVkmZeroSize;
  const std::size_t length = std::min<std::size_t>(strnlen(device->name, sizeof device->name), size - 1);
  std::memcpy(out, device->name, length);
  out[length] = '\0';
  return kVkmOk;
}

std::uint32_t QelGetEnvironmentVariable(char* out, std::uint32_t size) {
  if (size < sizeof kVkmDriverDirVariable) return kVkmOutputTooSmall;
  if (out == nullptr) return kVkmNullPointer;
  std::memcpy(out, kVkmDriverDirVariable, sizeof kVkmDriverDirVariable);
  return kVkmOk;
}

std::uint32_t QelConnect(std::uint32_t board, std::uint32_t mode) {
  const auto connect = VkmSlot<ManConnectFn>(kManConnect);
  if (connect != nullptr) return connect(board, mode);
  VKM_LOG_MISSING("%s: QelConnect => Man_Connect function not implemented.", kVkmLabel);
  return kVkmNotImplemented;
}

std::uint32_t QelDisconnect(std::uint32_t board, std::uint32_t mode) {
  const auto disconnect = VkmSlot<ManConnectFn>(kManDisconnect);
  if (disconnect != nullptr) return disconnect(board, mode);
  VKM_LOG_MISSING("%s: QelDisconnect => Man_Disconnect function not implemented.", kVkmLabel);
  return kVkmNotImplemented;
}

std::uint32_t QelGetInterfaceVersion(std::uint32_t* version) {
  if (version == nullptr) return kVkmNullPointer;
  *version = kInterfaceVersion;
  return kVkmOk;
}

constexpr QelDevManCtrlInterface kInterface{
    QelInitBoard,
    QelCloseBoards,
    Gated<QelResetBoard>::Call,
    QelGetBoardInfo,
    QelGetNbSubDevice,
    QelGetSubDeviceName,
    QelGetEnvironmentVariable,
    Gated<QelReadEepromValue>::Call,
    Gated<QelWriteEepromValue>::Call,
    Gated<QelGetDefaultEepromValue>::Call,
    Gated<QelGetNbEepromField>::Call,
    Gated<QelShowEepromField>::Call,
    Gated<QelGetEepromFieldInfo>::Call,
    Gated<QelValidateEepromValue>::Call,
    Gated<QelWriteFirmware>::Call,
    Gated<QelReadFirmware>::Call,
    Gated<QelGetFirmwareDescInfo>::Call,
    Gated<QelGetFirmwareState>::Call,
    Gated<QelConnect>::Call,
    Gated<QelDisconnect>::Call,
    Gated<QelGetFirmwarePrm>::Call,
    Gated<QelSetFirmwarePrm>::Call,
    QelGetInterfaceVersion,
};

}  // namespace

std::uint32_t VkmGetDevManInterface(void* table, std::uint32_t size) {
  if (table == nullptr) return kVkmOk;
  std::memset(table, 0, size);
  std::memcpy(table, &kInterface, std::min<std::size_t>(size, sizeof kInterface));
  return kVkmOk;
}
