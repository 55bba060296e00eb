// The Plug and Play manager's user-mode device: what the device installation
// services of a process ask of the kernel host (plugplay_user.h).
#include <cstring>
#include <string_view>

#include "platform/kernel/io/irp.h"
#include "platform/kernel/io/objects.h"
#include "platform/kernel/drivers/outside_drivers.h"
#include "platform/kernel/pnp/plugplay_user.h"
#include "platform/kernel/pnp/pnp_manager.h"

namespace plat::kernel {

namespace {

NtStatus finish(Irp* irp, NtStatus status, std::uint64_t information = 0) {
  irp->io_status.status = status;
  // The byte count is zeroed on failure, so no caller sees a length together with an error status;
  // every handler returns through here, so each request is completed exactly once.
  irp->io_status.information = nt_success(status) ? information : 0;
  complete_request(irp, kIoNoIncrement);
  return status;
}

NtStatus answer_word(Irp* irp, std::uint32_t out_size, std::uint32_t word) {
  // Buffered requests share one system buffer for input and output; an output smaller than four
  // bytes fails with kStatusBufferTooSmall and writes nothing.
  if (out_size < sizeof word || irp->system_buffer == nullptr) return finish(irp, kStatusBufferTooSmall);
  std::memcpy(irp->system_buffer, &word, sizeof word);
  return finish(irp, kStatusSuccess, sizeof word);
}

NtStatus wait_no_pending(Irp* irp, std::uint32_t in_size, std::uint32_t out_size) {
  std::uint32_t timeout = 0;
  if (in_size < sizeof timeout || irp->system_buffer == nullptr) return finish(irp, kStatusInvalidParameter);
  // The time-out is read from the front of the buffer before answer_word overwrites it with the
  // reply.
  std::memcpy(&timeout, irp->system_buffer, sizeof timeout);
  constexpr std::uint32_t kTimedOut = 258;
  // A time-out of 0 while something is pending checks once and answers 258 at once; 0xFFFFFFFF
  // waits until nothing is pending and answers 0.
  return answer_word(irp, out_size, pnp_wait_no_pending(timeout) ? 0 : kTimedOut);
}

// The instance id a request names, or empty.
std::string_view instance_id_of(const Irp* irp, std::uint32_t in_size) {
  const auto* text = static_cast<const char*>(irp->system_buffer);
  // Anything over kPlugPlayMaxInstanceId bytes, or an empty or absent buffer, is refused.
  if (text == nullptr || in_size == 0 || in_size > kPlugPlayMaxInstanceId) return {};
  const std::size_t length = strnlen(text, in_size);
  // A NUL must lie inside in_size: five bytes "ABCDE" without a NUL give an empty view (invalid
  // parameter), while "ABC", a NUL and one more byte give "ABC".
  return length == in_size ? std::string_view() : std::string_view(text, length);
}

NtStatus release_node(Irp* irp, std::uint32_t in_size, std::uint32_t out_size) {
  const std::string_view instance_id = instance_id_of(irp, in_size);
  if (instance_id.empty()) return finish(irp, kStatusInvalidParameter);
  const NtStatus status = pnp_release_node(instance_id);
  // Only an unknown node fails the request; any other failure means the driver refused to let go,
  // which succeeds with kPlugPlayKeptUntilRestart as the answer.
  if (status == kStatusNoSuchDevice) return finish(irp, status);
  return answer_word(irp, out_size, nt_success(status) ? kPlugPlayReleased : kPlugPlayKeptUntilRestart);
}

NtStatus node_status(Irp* irp, std::uint32_t in_size, std::uint32_t out_size) {
  const std::string_view instance_id = instance_id_of(irp, in_size);
  if (instance_id.empty()) return finish(irp, kStatusInvalidParameter);
  const NtStatus status = pnp_node_status(instance_id);
  if (status == kStatusNoSuchDevice) return finish(irp, status);
  // The node's status is the answer itself, so a successful request can carry a failure status;
  // only an unknown node fails the request.
  return answer_word(irp, out_size, static_cast<std::uint32_t>(status));
}

NtStatus dispatch_control(DeviceObject*, Irp* irp) {
  const auto& p = get_current_stack_location(irp)->parameters.device_io_control;
  switch (p.io_control_code) {
    case kPlugPlayReenumerate:
      // The reply comes before the worker runs the re-enumeration; callers learn when it is done
      // through kPlugPlayWaitNoPending.
      pnp_queue_reenumeration();
      return finish(irp, kStatusSuccess);
    case kPlugPlayWaitNoPending:
      return wait_no_pending(irp, p.input_buffer_length, p.output_buffer_length);
    case kPlugPlayReleaseNode:
      return release_node(irp, p.input_buffer_length, p.output_buffer_length);
    case kPlugPlayNodeStatus:
      return node_status(irp, p.input_buffer_length, p.output_buffer_length);
    default:
      // Any other control code fails with kStatusInvalidDeviceRequest.
      return finish(irp, kStatusInvalidDeviceRequest);
  }
}

void unload(DriverObject* driver) {
  KernelString link{};
  init_kernel_string(&link, kPlugPlayLinkName);
  // The link goes before the devices, the reverse of the order the entry creates them in.
  delete_symbolic_link(&link);
  delete_all_devices(driver);
}

}  // namespace

NtStatus plugplay_driver_entry(DriverObject* driver, const KernelString*) {
  NtStatus status = create_outside_device(driver, kPlugPlayDeviceName);
  if (!nt_success(status)) return status;
  driver->major_function[kMajorDeviceControl] = dispatch_control;
  driver->unload = unload;
  KernelString link{}, target{};
  init_kernel_string(&link, kPlugPlayLinkName);
  init_kernel_string(&target, kPlugPlayDeviceName);
  // The link comes last; when it cannot be created its status is returned while the device and
  // dispatch routines stay set.
  return create_symbolic_link(&link, &target);
}

}  // namespace plat::kernel
