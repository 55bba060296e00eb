/*
 * Finds the bridge whose secondary bus is a device's bus, by searching PCI-to-PCI bridges by class
 * code. Disable clears that bridge's SERR enable in the Command register and the four
 * error-reporting enables in its PCI Express Device Control. It records in QelPciBridgeState what
 * it found and what it changed, so a later call with disable set to 0 can write back the saved
 * bits. Restore therefore depends on the state that an earlier Disable filled. All configuration
 * access goes through the QelPciBinding wrappers.
 */
#include "driver/user/pci/QelPciUtil.h"

#include "driver/user/pci/QelPciBinding.h"
#include "qellib/QelLog.h"

namespace {

// Standard configuration offsets: 0x34 holds the capability pointer, 0x19 the secondary bus number
// of a type-1 header, and 0x04 the Command register, whose bit 8 is SERR enable.
constexpr std::uint16_t kCapabilityPointer = 0x34;
constexpr std::uint16_t kSecondaryBus = 0x19;
constexpr std::uint16_t kCommand = 0x04;
constexpr std::uint16_t kSerrEnable = 0x100;
constexpr std::uint16_t kDeviceControl = 8;  // in the PCI Express capability
// The low four bits of Device Control enable correctable, non-fatal, fatal and unsupported-request
// reporting, in that order.
constexpr std::uint16_t kErrorReportingEnables = 0xF;
constexpr std::uint32_t kBridgeClassCode = 0x060400;
constexpr std::uint16_t kBridgeSearchLimit = 512;
// A chain longer than the capability area can hold is a loop.
constexpr int kMaxCapabilities = 48;

// Converts the saved flags back into Device Control bit positions. Saved correctable and fatal
// give 1 | 4 = 5.
std::uint8_t SavedControlBits(std::uint8_t flags) {
  return static_cast<std::uint8_t>(((flags & kBridgeSavedCorrectable) ? 1 : 0) |
                                   ((flags & kBridgeSavedNonFatal) ? 2 : 0) | ((flags & kBridgeSavedFatal) ? 4 : 0) |
                                   ((flags & kBridgeSavedUnsupported) ? 8 : 0));
}

// The inverse mapping: control 0x0006 sets the non-fatal and fatal saved flags.
std::uint8_t FlagsOfControlBits(std::uint16_t control) {
  return static_cast<std::uint8_t>(((control & 1) ? kBridgeSavedCorrectable : 0) |
                                   ((control & 2) ? kBridgeSavedNonFatal : 0) | ((control & 4) ? kBridgeSavedFatal : 0) |
                                   ((control & 8) ? kBridgeSavedUnsupported : 0));
}

// A non-zero answer from QelPciPutWord counts as success. A failure is logged with the bridge's
// bus, device and function decoded from its address.
bool PutWordLogged(std::uint32_t bridge, std::uint16_t reg, std::uint16_t value, const char* format) {
  if (QelPciPutWord(bridge, reg, value) != 0) return true;
  LogPutLog(kQelLogError, __FILE__, __LINE__, format, static_cast<int>(QelPciBus(bridge)),
            static_cast<int>(QelPciDevice(bridge)), static_cast<int>(QelPciFunction(bridge)));
  return false;
}

constexpr const char* kCommandWriteFailed = "QelPci_BridgeInterrupt_Disable: PciPutWord() failed, bridge(b=%d,s=%d,f=%d)";
constexpr const char* kControlWriteFailed = "QelPci_BridgeInterrupt_Disable:: PciPutWord() failed, bridge(b=%d,s=%d,f=%d)";

QelHwStatus Disable(std::uint32_t deviceAddress, QelPciBridgeState* state) {
  *state = QelPciBridgeState{};
  if (!QelPci_FindBridge(deviceAddress, state)) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "QelPci_BridgeInterrupt_Disable: Coud not find bridge for device");
    return QELHW_ERROR_DRIVER_STATUS;
  }
  const std::uint32_t bridge = state->bridgeAddress;
  QelHwStatus result = QELHW_OK;
  const std::uint16_t command = QelPciGetWord(bridge, kCommand);
  if (command & kSerrEnable) {
    state->flags |= kBridgeSavedSerr | kBridgeCommandChanged;
    // A failed write does not stop the Device Control step; it only makes the final result an
    // error.
    if (!PutWordLogged(bridge, kCommand, command & ~kSerrEnable, kCommandWriteFailed)) result = QELHW_ERROR_DRIVER_STATUS;
  }
  const std::uint8_t express = QelPci_FindCapability(bridge, kPciCapabilityExpress);
  // A bridge without a PCI Express capability gets only the Command change.
  if (express == 0) return result;
  const std::uint16_t control = QelPciGetWord(bridge, express + kDeviceControl);
  // The current enables are saved even when none is set, so Restore has an exact value to compare
  // against.
  state->flags |= FlagsOfControlBits(control);
  // Example: control 0x002F saves all four bits, marks the register changed and writes 0x0020.
  if (control & kErrorReportingEnables) {
    state->flags |= kBridgeControlChanged;
    if (!PutWordLogged(bridge, express + kDeviceControl, control & ~kErrorReportingEnables, kControlWriteFailed))
      result = QELHW_ERROR_DRIVER_STATUS;
  }
  return result;
}

// Touches only the registers marked as changed, and rewrites one only when its current bits differ
// from the saved bits.
QelHwStatus Restore(const QelPciBridgeState* state) {
  const std::uint32_t bridge = state->bridgeAddress;
  QelHwStatus result = QELHW_OK;
  if (state->flags & kBridgeCommandChanged) {
    const std::uint16_t command = QelPciGetWord(bridge, kCommand);
    const bool saved = (state->flags & kBridgeSavedSerr) != 0;
    if (((command & kSerrEnable) != 0) != saved) {
      const std::uint16_t value = saved ? (command | kSerrEnable) : (command & ~kSerrEnable);
      if (!PutWordLogged(bridge, kCommand, value, kCommandWriteFailed)) result = QELHW_ERROR_DRIVER_STATUS;
    }
  }
  if (state->flags & kBridgeControlChanged) {
    const std::uint8_t express = QelPci_FindCapability(bridge, kPciCapabilityExpress);
    // If the capability is no longer found, the result of the Command step is returned.
    if (express == 0) return result;
    const std::uint16_t control = QelPciGetWord(bridge, express + kDeviceControl);
    const std::uint16_t saved = SavedControlBits(state->flags);
    if ((control & kErrorReportingEnables) != saved) {
      // Example: current control 0x0020 with saved bits 5 gives 0x0025.
      const auto value = static_cast<std::uint16_t>((control & ~kErrorReportingEnables) | saved);
      if (!PutWordLogged(bridge, express + kDeviceControl, value, kControlWriteFailed)) result = QELHW_ERROR_DRIVER_STATUS;
    }
  }
  return result;
}

}  // namespace

// In each capability entry, byte 0 is the ID and byte 1 is the next pointer. The walk stops on 0,
// on 0xFF or after 48 steps, and returns the matching offset, or 0 when there is none.
std::uint8_t QelPci_FindCapability(std::uint32_t address, std::uint8_t id) {
  std::uint8_t pointer = QelPciGetByte(address, kCapabilityPointer);
  for (int step = 0; pointer != 0 && pointer != 0xFF && step < kMaxCapabilities; ++step) {
    if (QelPciGetByte(address, pointer) == id) return pointer;
    pointer = QelPciGetByte(address, static_cast<std::uint16_t>(pointer + 1));
  }
  return 0;
}

// Tries bridges at search indices 0 to 511. An address whose low 16 bits are all ones ends the
// search, and the first bridge whose secondary bus equals the device's bus wins.
bool QelPci_FindBridge(std::uint32_t deviceAddress, QelPciBridgeState* state) {
  for (std::uint16_t index = 0; index < kBridgeSearchLimit; ++index) {
    const std::uint32_t bridge = QelPciFindClassCode(kBridgeClassCode, index);
    if ((bridge & 0xFFFF) == 0xFFFF) return false;
    if (QelPciGetByte(bridge, kSecondaryBus) == QelPciBus(deviceAddress)) {
      state->bridgeAddress = bridge;
      return true;
    }
  }
  return false;
}

QelHwStatus QelPci_BridgeInterrupt_Disable(std::uint32_t deviceAddress, std::uint8_t disable,
                                           QelPciBridgeState* state) {
  // A non-zero disable clears the bridge's enables and fills the state, while zero restores from a
  // state filled earlier. A null state is refused with QELHW_ERROR_DRIVER_STATUS.
  if (state == nullptr) return QELHW_ERROR_DRIVER_STATUS;
  return disable != 0 ? Disable(deviceAddress, state) : Restore(state);
}
