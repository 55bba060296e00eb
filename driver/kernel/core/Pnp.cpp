/*
 * Dispatches the plug-and-play, power and system-control requests of board devices, and finishes
 * those reaching the control device with the status they carry. A start is sent down first and
 * waited on; then resources are mapped, a DMA adapter is taken and the board is added. A remove
 * retires and closes the board before passing the request down, then detaches and deletes the
 * device, and closes the manager after its last board. Stop requests are refused.
 */
#include "driver/kernel/core/BoardPins.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/core/StavroDriver.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

NtStatus Complete(Irp* irp, NtStatus status) {
  irp->io_status.status = status;
  irp->io_status.information = 0;
  complete_request(irp, kIoNoIncrement);
  return status;
}

NtStatus PassDown(YatBoardExtension* board, Irp* irp) {
  skip_current_stack_location(irp);
  return call_driver(board->lowerDevice, irp);
}

NtStatus SignalLowerDone(DeviceObject*, Irp*, void* context) {
  set_event(static_cast<KernelEvent*>(context));
  // Returning this keeps the request with this driver after the lower driver completes it, so
  // StartBoard can finish it and complete it.
  return kStatusMoreProcessingRequired;
}

// The bus starts the device first; the driver starts above it.
NtStatus StartLowerDevice(YatBoardExtension* board, Irp* irp) {
  KernelEvent done{};
  initialize_event(&done, EventType::kNotification, false);
  copy_current_stack_location_to_next(irp);
  set_completion_routine(irp, SignalLowerDone, &done, true, true, true);
  call_driver(board->lowerDevice, irp);
  // The completion routine keeps the request for us, whatever the call answered.
  wait_for_object(&done, nullptr);
  return irp->io_status.status;
}

NtStatus StartBoard(DeviceObject* device, YatBoardExtension* board, Irp* irp) {
  const ResourceList* translated =
      get_current_stack_location(irp)->parameters.start_device.allocated_resources_translated;
  NtStatus status = StartLowerDevice(board, irp);
  if (plat::nt_success(status)) status = MapDevice(device, translated);
  // Each step runs only after the one before it succeeded, and the status of the first failure is
  // what the request completes with.
  if (plat::nt_success(status) && GetDmaAdapter(board) != QELHW_OK) status = plat::kStatusInsufficientResources;
  if (plat::nt_success(status)) BoardAddDevice(board);
  return Complete(irp, status);
}

NtStatus RemoveBoard(DeviceObject* device, YatBoardExtension* board, Irp* irp) {
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  // No request may find the board any more, and none still uses it, before it closes.
  YatRetireBoard(manager, device, board);
  CloseBoard(board);
  // The count never goes below zero.
  if (manager != nullptr && manager->boardCount > 0) --manager->boardCount;
  // A remove must be passed down with success set.
  irp->io_status.status = plat::kStatusSuccess;
  DeviceObject* lower = board->lowerDevice;
  NtStatus status = PassDown(board, irp);
  // The lower device is taken before the request goes down and is detached only after it returns.
  detach_device(lower);
  delete_device(device);
  if (manager != nullptr && manager->boardCount == 0) CloseManager(manager);
  return status;
}

bool IsBoardDevice(DeviceObject* device) {
  return device != nullptr && device->extension != nullptr && ExtensionKind(device->extension) == kYatBoardKind;
}

// The control device has no lower device: what reaches it is finished here.
NtStatus CompleteOnControlDevice(Irp* irp) {
  NtStatus status = irp->io_status.status;
  complete_request(irp, kIoNoIncrement);
  return status;
}

}  // namespace

NtStatus DrvDispatchPnp(DeviceObject* device, Irp* irp) {
  if (!IsBoardDevice(device)) return CompleteOnControlDevice(irp);
  YatBoardExtension* board = BoardOf(device);
  switch (get_current_stack_location(irp)->minor_function) {
    case kMinorStartDevice: return StartBoard(device, board, irp);
    case kMinorQueryRemoveDevice: {
      YatManagerExtension* manager = ManagerOf(board->managerDevice);
      // A remove is refused while any process is registered with the manager; otherwise the lower
      // driver decides.
      if (manager != nullptr && AnyProcessRegistered(manager)) return Complete(irp, plat::kStatusUnsuccessful);
      return PassDown(board, irp);
    }
    case kMinorRemoveDevice: return RemoveBoard(device, board, irp);
    case kMinorStopDevice: return Complete(irp, plat::kStatusUnsuccessful);
    case kMinorCancelStopDevice: return Complete(irp, plat::kStatusSuccess);
    default: return PassDown(board, irp);
  }
}

NtStatus DrvDispatchPower(DeviceObject* device, Irp* irp) {
  // This is called first, for every power request, before the request is completed or passed on.
  start_next_power_irp(irp);
  if (!IsBoardDevice(device)) return CompleteOnControlDevice(irp);
  skip_current_stack_location(irp);
  return call_power_driver(BoardOf(device)->lowerDevice, irp);
}

NtStatus DrvDispatchSystemControl(DeviceObject* device, Irp* irp) {
  if (!IsBoardDevice(device)) return CompleteOnControlDevice(irp);
  return PassDown(BoardOf(device), irp);
}
