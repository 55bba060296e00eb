/*
 * Creates, names and attaches a device for each board the system reports, then records it in the
 * manager's board table. The manager lives on the control device, which AddDevice finds at the end
 * of the driver's device list. AddNewBoard takes the lowest free slot, names the device after slot
 * + 1, publishes it with YatSetBoardSlot and attaches it above the physical device. If the attach
 * fails, ForgetBoardDevice undoes those steps in reverse.
 */
#include <cstring>

#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/core/StavroDriver.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

// The control device was created first, so it ends the driver's device list.
DeviceObject* FindControlDevice(DriverObject* driver) {
  // A null driver gives null here, which AddDevice rejects.
  DeviceObject* device = driver ? driver->device_list : nullptr;
  while (device != nullptr && device->next_device != nullptr) device = device->next_device;
  return device;
}

// Slots freed by a removal are reused: with slots 0 and 2 taken, this returns 1. YAT_MAX_BOARDS
// means no slot is free.
std::uint32_t LowestFreeBoardSlot(const YatManagerExtension* manager) {
  for (std::uint32_t slot = 0; slot < YAT_MAX_BOARDS; ++slot) {
    if (manager->boardSlots[slot] == nullptr) return slot;
  }
  return YAT_MAX_BOARDS;
}

NtStatus CreateBoardDevice(YatManagerExtension* manager, std::uint32_t slot, DeviceObject** device) {
  KernelString name{};
  // Names count from 1, so slot 0 becomes board 1.
  NtStatus status = CreateDeviceNameString(slot + 1, &name);
  if (!plat::nt_success(status)) {
    STAVRO_LOG(kLogError, "%s: ADDNEWBOARD => Unable to create Name string [0x%08lx]",
               static_cast<unsigned long>(status));
    return status;
  }
  status = create_device(manager->controlDevice->driver, sizeof(YatBoardExtension), &name, kFileDeviceUnknown, 0,
                         false, device);
  // The name is freed on both the success and the failure path of create_device.
  FreeDeviceNameString(&name);
  if (!plat::nt_success(status)) {
    STAVRO_LOG(kLogError, "%s: ADDNEWBOARD => Create device failed for board %d [0x%08lx]", static_cast<int>(slot + 1),
               static_cast<unsigned long>(status));
  }
  return status;
}

// Stops the board's timer and its queued DPC before the slot is cleared and the device deleted, so
// neither can fire for a deleted device.
void ForgetBoardDevice(YatManagerExtension* manager, std::uint32_t slot, DeviceObject* device) {
  cancel_timer(&BoardOf(device)->boardTimer);
  remove_queued_dpc(&BoardOf(device)->boardTimerDpc);
  YatSetBoardSlot(manager, slot, nullptr);
  delete_device(device);
}

}  // namespace

NtStatus CreateDeviceNameString(std::uint32_t number, KernelString* name) {
  // The buffer has a fixed capacity of kStavroBoardNameBytes and starts zeroed with length 0. The
  // prefix and then the number are appended, so 3 gives the prefix followed by "3". If either
  // append fails, the buffer is freed.
  auto* buffer = static_cast<wchar_t*>(allocate_pool(PoolType::kPaged, kStavroBoardNameBytes, kTagName));
  if (buffer == nullptr) {
    STAVRO_LOG(kLogError, "%s: CREATEDEVICENAMESTRING => Not enough memory to create name string");
    return plat::kStatusInsufficientResources;
  }
  std::memset(buffer, 0, kStavroBoardNameBytes);
  *name = {0, kStavroBoardNameBytes, buffer};
  NtStatus status = append_to_kernel_string(name, kStavroBoardDevicePrefix);
  if (plat::nt_success(status)) status = append_number_to_kernel_string(name, number);
  if (!plat::nt_success(status)) FreeDeviceNameString(name);
  return status;
}

void FreeDeviceNameString(KernelString* name) {
  // Resetting to empty makes a second call do nothing.
  if (name->buffer != nullptr) free_pool_with_tag(name->buffer, kTagName);
  *name = {};
}

NtStatus AddNewBoard(YatManagerExtension* manager, DeviceObject* physicalDevice) {
  std::uint32_t slot = LowestFreeBoardSlot(manager);
  if (slot == YAT_MAX_BOARDS) return plat::kStatusSuccess;  // a seventeenth board gets no device
  DeviceObject* device = nullptr;
  NtStatus status = CreateBoardDevice(manager, slot, &device);
  if (plat::nt_success(status)) {
    InitBoardExtension(device, manager->controlDevice, slot);
    // The slot is published before the attach, so the failure path must clear it again.
    YatSetBoardSlot(manager, slot, device);
    YatBoardExtension* board = BoardOf(device);
    board->physicalDevice = physicalDevice;
    // A null lower device means the device could not be attached to the stack.
    board->lowerDevice = attach_device_to_stack(device, physicalDevice);
    if (board->lowerDevice == nullptr) {
      ForgetBoardDevice(manager, slot, device);
      status = plat::kStatusNoSuchDevice;
    }
  }
  if (!plat::nt_success(status)) {
    STAVRO_LOG(kLogTrace, "%s: ADDNEWBOARD => Board %d offline", static_cast<int>(slot + 1));
    return status;
  }
  // Only boards that attached are counted. Clearing the initializing flag is the last step.
  ++manager->boardCount;
  device->flags |= kDeviceFlagBufferedIo;
  device->flags &= ~kDeviceFlagInitializing;
  return status;
}

NtStatus AddDevice(DriverObject* driver, DeviceObject* physicalDevice) {
  DeviceObject* control = FindControlDevice(driver);
  if (control == nullptr || ExtensionKind(control->extension) != kYatManagerKind) {
    STAVRO_LOG(kLogError, "%s: ADDDEVICE => Addition of a new board failed because manager object is null");
    return plat::kStatusInsufficientResources;
  }
  NtStatus status = AddNewBoard(ManagerOf(control), physicalDevice);
  // Any failure of AddNewBoard is reported as insufficient resources.
  if (!plat::nt_success(status)) return plat::kStatusInsufficientResources;
  // The physical device's initializing flag is cleared only on success.
  physicalDevice->flags &= ~kDeviceFlagInitializing;
  return status;
}
