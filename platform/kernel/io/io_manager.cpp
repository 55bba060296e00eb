/*
 * Serves the transport's requests against device stacks. Create finds a device by its user name,
 * opens a file object on the top of its stack and hands that back as the opaque file. Device
 * control sends a buffered request over the transport's buffer and waits on an event, and close
 * drops the file's reference. Each entry makes the client current with ScopedClient for the
 * duration of the call. kernel_device_control runs the same device-control path for callers inside
 * the host.
 */
#include "platform/kernel/io/io_manager.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/kernel/io/client.h"
#include "platform/kernel/io/device_internal.h"
#include "platform/kernel/io/objects.h"

namespace plat::kernel {

namespace {

NtStatus sink_create(const ClientInfo& client, const char* device_name, void** file) {
  if (file == nullptr) return kStatusInvalidParameter;
  ScopedClient scope(&client);
  DeviceObject* named = find_device_by_user_name(device_name);
  if (named == nullptr) return kStatusObjectNameNotFound;
  // The file opens on the top of the stack so drivers stacked above the named device see the
  // create; the lookup's reference is dropped afterward because the file object holds its own.
  DeviceObject* top = get_attached_device_reference(named);
  FileObject* opened = nullptr;
  NtStatus status = detail::open_file_object(top, &client, false, &opened);
  dereference_object(top);
  if (nt_success(status)) *file = opened;
  return status;
}

NtStatus sink_device_control(void* file, const ClientInfo& client, std::uint32_t code, std::span<std::byte> buffer,
                             std::uint32_t input_size, std::uint32_t output_size, std::uint64_t* information) {
  if (information) *information = 0;
  auto* opened = static_cast<FileObject*>(file);
  if (opened == nullptr) return kStatusInvalidHandle;
  // Input arrives and output returns in the same buffer, so it must hold the larger of the two.
  if (buffer.size() < std::max(input_size, output_size)) return kStatusInvalidParameter;
  ScopedClient scope(&client);
  KernelEvent event;
  initialize_event(&event, EventType::kNotification, false);
  IoStatusBlock io_status{};
  Irp* irp = detail::build_user_device_control_request(opened, &client, code, buffer.data(), input_size,
                                                       output_size, &event, &io_status);
  if (irp == nullptr) return kStatusInsufficientResources;
  // The request is finished once its event is set, whatever the dispatch answered.
  call_driver(opened->device, irp);
  wait_for_object(&event, nullptr);
  NtStatus status = io_status.status;
  free_irp(irp);
  // Information is clamped so the caller never copies past output_size.
  if (information) *information = std::min<std::uint64_t>(io_status.information, output_size);
  return status;
}

void sink_close(void* file, const ClientInfo& client) {
  auto* opened = static_cast<FileObject*>(file);
  if (opened == nullptr) return;
  ScopedClient scope(&client);
  dereference_object(opened);
}

const RequestSink kSink{sink_create, sink_device_control, sink_close};

}  // namespace

const RequestSink& kernel_request_sink() { return kSink; }

NtStatus kernel_device_control(void* file, const ClientInfo& client, std::uint32_t code,
                               std::span<const std::byte> input, std::span<std::byte> output,
                               std::uint64_t* information) {
  if (information) *information = 0;
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (input.size() > kMax || output.size() > kMax) return kStatusInvalidParameter;
  std::vector<std::byte> buffer(std::max(input.size(), output.size()));
  std::copy(input.begin(), input.end(), buffer.begin());
  std::uint64_t count = 0;
  const NtStatus status = sink_device_control(file, client, code, buffer, static_cast<std::uint32_t>(input.size()),
                                              static_cast<std::uint32_t>(output.size()), &count);
  // Output is copied back unless the severity bits (31-30) say error, the same rule finish_request
  // applies.
  if ((static_cast<std::uint32_t>(status) >> 30) != 3)
    std::copy_n(buffer.begin(), std::min<std::uint64_t>(count, output.size()), output.begin());
  if (information) *information = count;
  return status;
}

}  // namespace plat::kernel
