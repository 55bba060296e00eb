/*
 * Shared plumbing for the outside drivers. create_outside_device makes the driver's named device
 * with buffered I/O, marks it ready, routes create, cleanup and close to a plain success
 * completion and sets delete_all_devices as the unload routine. complete_interface_request serves
 * a driver whose only internal request hands out a record: it copies the record into the request's
 * system buffer and completes the IRP with the result.
 */
#include "platform/kernel/drivers/outside_drivers.h"

#include <cstring>

#include "platform/kernel/io/irp.h"

namespace plat::kernel {

NtStatus complete_with_success(DeviceObject*, Irp* irp) {
  irp->io_status.status = kStatusSuccess;
  irp->io_status.information = 0;
  complete_request(irp, kIoNoIncrement);
  return kStatusSuccess;
}

NtStatus create_outside_device(DriverObject* driver, const wchar_t* name) {
  KernelString device_name;
  init_kernel_string(&device_name, name);
  DeviceObject* device = nullptr;
  NtStatus status = create_device(driver, 0, &device_name, kFileDeviceUnknown, 0, false, &device);
  if (!nt_success(status)) return status;
  device->flags |= kDeviceFlagBufferedIo;
  // Clearing the initializing flag lets the I/O manager open the device.
  device->flags &= ~kDeviceFlagInitializing;
  driver->major_function[kMajorCreate] = complete_with_success;
  driver->major_function[kMajorCleanup] = complete_with_success;
  driver->major_function[kMajorClose] = complete_with_success;
  // A driver that needs more at unload replaces this routine after the call, as the memory driver
  // does.
  driver->unload = delete_all_devices;
  return kStatusSuccess;
}

void delete_all_devices(DriverObject* driver) {
  while (driver->device_list) delete_device(driver->device_list);
}

NtStatus complete_interface_request(Irp* irp, std::uint32_t code, const void* record, std::uint32_t size) {
  const auto& p = get_current_stack_location(irp)->parameters.device_io_control;
  NtStatus status = kStatusInvalidDeviceRequest;
  irp->io_status.information = 0;
  // A different code gives kStatusInvalidDeviceRequest and a short or missing output buffer
  // kStatusBufferTooSmall; in both cases information stays 0 and the IRP is completed here, so the
  // caller must not complete it again.
  if (p.io_control_code == code) {
    if (p.output_buffer_length < size || irp->system_buffer == nullptr) {
      status = kStatusBufferTooSmall;
    } else {
      std::memcpy(irp->system_buffer, record, size);
      irp->io_status.information = size;
      status = kStatusSuccess;
    }
  }
  irp->io_status.status = status;
  complete_request(irp, kIoNoIncrement);
  return status;
}

}  // namespace plat::kernel
