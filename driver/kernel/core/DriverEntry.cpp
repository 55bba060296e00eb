/*
 * Loads the driver and tears it down again at unload. Loading connects the logging and memory
 * outside drivers, then creates the control device and its symbolic link, then initializes the
 * manager extension on that device. The dispatch routines are installed only at the end. On any
 * failure, DriverEntry deletes the link and the device it created and disconnects the outside
 * drivers. DrvUnload closes the manager found at the end of the device list and then disconnects
 * the outside drivers.
 */
#include <cstring>

#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/core/OutsideDrivers.h"
#include "driver/kernel/core/StavroDriver.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/messages/MessageQueues.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/Timing.h"
#include "platform/kernel/memory/memory.h"
#include "platform/kernel/io/objects.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

NtStatus CreateControlDevice(DriverObject* driver, DeviceObject** device) {
  KernelString name{};
  init_kernel_string(&name, kStavroControlDeviceName);
  NtStatus status = create_device(driver, sizeof(YatManagerExtension), &name, kFileDeviceUnknown, 0, false, device);
  if (!plat::nt_success(status)) {
    STAVRO_LOG(kLogError, "%s: DRIVERENTRY => IoCreateDevice failed [0x%08lx]", static_cast<unsigned long>(status));
  }
  return status;
}

NtStatus CreateControlLink() {
  KernelString link{}, target{};
  init_kernel_string(&link, kStavroLinkName);
  init_kernel_string(&target, kStavroControlDeviceName);
  NtStatus status = create_symbolic_link(&link, &target);
  if (!plat::nt_success(status)) {
    STAVRO_LOG(kLogError, "%s: DRIVERENTRY => IoCreateSymbolicLink failed [0x%08lx]",
               static_cast<unsigned long>(status));
  }
  return status;
}

void DeleteControlLink() {
  KernelString link{};
  init_kernel_string(&link, kStavroLinkName);
  delete_symbolic_link(&link);
}

NtStatus CopyRegistryPath(YatManagerExtension* manager, const KernelString* registryPath) {
  // A null registry path gives an empty copy that still has its terminator.
  std::uint16_t length = registryPath ? registryPath->length : 0;
  // Two extra bytes hold the wide terminator, which the memset writes: a path of 40 bytes gets a
  // 42-byte buffer, and 42 becomes the maximum length.
  auto* copy = static_cast<wchar_t*>(allocate_pool(PoolType::kPaged, length + 2u, kTagRegistry));
  if (copy == nullptr) {
    STAVRO_LOG(kLogError, "%s: INITMANAGEREXTENSION => Unable to allocate registry");
    return plat::kStatusInsufficientResources;
  }
  std::memset(copy, 0, length + 2u);
  if (length > 0) std::memcpy(copy, registryPath->buffer, length);
  manager->registryPath = {length, static_cast<std::uint16_t>(length + 2u), copy};
  return plat::kStatusSuccess;
}

// Create, close and device control all go to the one DrvDispatch.
void FillDispatchTable(DriverObject* driver) {
  driver->major_function[kMajorCreate] = DrvDispatch;
  driver->major_function[kMajorClose] = DrvDispatch;
  driver->major_function[kMajorDeviceControl] = DrvDispatch;
  driver->major_function[kMajorInternalDeviceControl] = DrvDispatchInternal;
  driver->major_function[kMajorPnp] = DrvDispatchPnp;
  driver->major_function[kMajorPower] = DrvDispatchPower;
  driver->major_function[kMajorSystemControl] = DrvDispatchSystemControl;
  driver->add_device = AddDevice;
  driver->unload = DrvUnload;
}

// The outside drivers are released when the driver does not load: no unload follows.
NtStatus RefuseToLoad(NtStatus status) {
  QelMemDisconnect();
  QelLogDisconnect();
  return status;
}

}  // namespace

NtStatus InitManagerExtension(DeviceObject* controlDevice, const KernelString* registryPath) {
  YatManagerExtension* manager = ManagerOf(controlDevice);
  // Zeroing first means every field not set below starts at zero, such as the board slots,
  // boardCount and sharedSyncLevel.
  std::memset(static_cast<void*>(manager), 0, sizeof *manager);
  manager->controlDevice = controlDevice;
  manager->kind = kYatManagerKind;
  manager->boardTimerPeriod = kYatBoardTimerPeriod;
  // A speed in MHz is cycles per microsecond, so 2000 MHz × 800 gives 1,600,000 cycles.
  manager->cyclesPer800us = StavroCpuSpeedMhz() * 800;
  initialize_spin_lock(&manager->sharedInterruptLock);
  initialize_mutex(&manager->processTableLock);
  NtStatus status = CopyRegistryPath(manager, registryPath);
  // If the copy fails, the rest of the manager is left uninitialized; DriverEntry then deletes the
  // device.
  if (!plat::nt_success(status)) return status;
  InitIocSections(manager);
  manager->traceFlags = kTraceDefault;
  AllocateMessageQueues(manager);
  manager->cpuSpeed = StavroCpuSpeedMhz();
  return plat::kStatusSuccess;
}

extern "C" NtStatus DriverEntry(DriverObject* driver, const KernelString* registryPath) {
  // Logging is connected before anything logs. A null driver is refused with insufficient
  // resources.
  if (driver == nullptr || !QelLogConnect()) return RefuseToLoad(plat::kStatusInsufficientResources);
  STAVRO_LOG(kLogTrace, "%s: DRIVERENTRY => Entering (v. %s)", kStavroVersionText);
  // Runs before InitManagerExtension, which reads StavroCpuSpeedMhz.
  GetCmosCpuSpeed();
  if (!QelMemConnect()) return RefuseToLoad(plat::kStatusInsufficientResources);

  DeviceObject* control = nullptr;
  bool linked = false;
  NtStatus status = CreateControlDevice(driver, &control);
  if (plat::nt_success(status)) {
    status = CreateControlLink();
    // linked records whether the link exists, so the cleanup deletes only what was created.
    linked = plat::nt_success(status);
  }
  if (plat::nt_success(status)) {
    status = InitManagerExtension(control, registryPath);
    if (!plat::nt_success(status)) {
      STAVRO_LOG(kLogError, "%s: DRIVERENTRY => InitManagerExtension failed [0x%08lx]",
                 static_cast<unsigned long>(status));
    }
  }
  // Undoes the steps in reverse: the link first, then the control device.
  if (!plat::nt_success(status)) {
    if (linked) DeleteControlLink();
    if (control != nullptr) delete_device(control);
    STAVRO_LOG(kLogError, "%s: DRIVERENTRY: Unable to start [0x%08lx]", static_cast<unsigned long>(status));
    return RefuseToLoad(status);
  }
  // Reached only on success, so a failed load never installs dispatch routines or an AddDevice
  // routine.
  control->flags |= kDeviceFlagBufferedIo;
  control->flags &= ~kDeviceFlagInitializing;
  FillDispatchTable(driver);
  return plat::kStatusSuccess;
}

void CloseManager(YatManagerExtension* manager) {
  // CloseManager frees the message queues and the registry copy, then deletes the link and the
  // control device. It does not touch any board.
  if (manager->traceFlags & kTraceLifeCycle) {
    STAVRO_LOG(kLogTrace, "%s: CLOSEMANAGER => Unloading");
    STAVRO_LOG(kLogTrace, "%s: DRVUNLOAD => Releasing resources");
  }
  FreeMessageQueues(manager);
  if (manager->registryPath.buffer != nullptr) free_pool_with_tag(manager->registryPath.buffer, kTagRegistry);
  manager->registryPath = {};
  if (manager->traceFlags & kTraceLifeCycle) STAVRO_LOG(kLogTrace, "%s: DRVUNLOAD => Unloading");
  DeleteControlLink();
  delete_device(manager->controlDevice);
}

// Without boards the control device is still there: its link must not
// outlive the driver, or the next load could not create it again.
void DrvUnload(DriverObject* driver) {
  // Devices still listed at unload are reported, and the manager is looked for on the last of
  // them.
  if (driver != nullptr && driver->device_list != nullptr) {
    STAVRO_LOG(kLogNotice, "%s: Unload: Driver was not unloaded properly. ");
    DeviceObject* last = driver->device_list;
    while (last->next_device != nullptr) last = last->next_device;
    // Only the last device is closed, and only if its extension is the manager's.
    if (last->extension != nullptr && ExtensionKind(last->extension) == kYatManagerKind) CloseManager(ManagerOf(last));
  }
  // The outside drivers are disconnected whether or not a manager was closed.
  QelLogDisconnect();
  QelMemDisconnect();
}
