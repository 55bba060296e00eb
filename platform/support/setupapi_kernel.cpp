// The configuration manager's side of the stand-in: requests to the kernel
// host's Plug and Play manager, and node location and re-enumeration.
#include <cstring>

#include "platform/kernel/pnp/plugplay_user.h"
#include "platform/support/setupapi_internal.h"
#include "platform/win/devices/device.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"

namespace plat::setup {

namespace detail {

namespace {

using plat::kernel::kPlugPlayUserDeviceName;

enum class Reply { kDone, kRefused, kNone };

// One request to the manager's device: kNone when no kernel host answers
// (none runs, or the connection broke as it ended), kRefused when it refused
// the request.
Reply ask(std::uint32_t code, const void* in, std::uint32_t in_size, std::uint32_t* answer) {
  const Handle device = open_device(kPlugPlayUserDeviceName);
  if (device == kNullHandle) return Reply::kNone;
  std::uint32_t word = 0, returned = 0;
  const bool done = device_io_control(device, code, in, in_size, &word, sizeof word, &returned);
  const std::uint32_t error = last_error();
  close_device(device);
  if (answer != nullptr) *answer = word;
  if (done) return Reply::kDone;
  return error == kErrorGenFailure ? Reply::kNone : Reply::kRefused;
}

// False when no kernel host runs or it refuses the request.
bool ask_manager(std::uint32_t code, const void* in, std::uint32_t in_size, std::uint32_t* answer) {
  return ask(code, in, in_size, answer) == Reply::kDone;
}

}  // namespace

bool kernel_reenumerate() { return ask_manager(plat::kernel::kPlugPlayReenumerate, nullptr, 0, nullptr); }

std::uint32_t kernel_wait_no_pending(std::uint32_t timeout_ms) {
  std::uint32_t answer = 0;
  return ask_manager(plat::kernel::kPlugPlayWaitNoPending, &timeout_ms, sizeof timeout_ms, &answer) ? answer : 0;
}

bool kernel_settled() {
  std::uint32_t timeout = kInfinite, answer = 0;
  return ask_manager(plat::kernel::kPlugPlayWaitNoPending, &timeout, sizeof timeout, &answer) && answer == 0;
}

bool kernel_release_node(std::string_view instance_id) {
  if (instance_id.size() + 1 > plat::kernel::kPlugPlayMaxInstanceId) return true;
  const std::string text(instance_id);
  std::uint32_t answer = plat::kernel::kPlugPlayReleased;
  ask_manager(plat::kernel::kPlugPlayReleaseNode, text.c_str(), static_cast<std::uint32_t>(text.size() + 1),
              &answer);
  return answer != plat::kernel::kPlugPlayKeptUntilRestart;
}

NodeAnswer kernel_node_status(std::string_view instance_id, std::int32_t* status) {
  // The host names its nodes by shorter ids than it can be asked about.
  if (instance_id.size() + 1 > plat::kernel::kPlugPlayMaxInstanceId) return NodeAnswer::kNotHeld;
  const std::string text(instance_id);
  std::uint32_t answer = 0;
  switch (ask(plat::kernel::kPlugPlayNodeStatus, text.c_str(), static_cast<std::uint32_t>(text.size() + 1), &answer)) {
    case Reply::kDone:
      *status = static_cast<std::int32_t>(answer);
      return NodeAnswer::kStatus;
    case Reply::kRefused:  // a well-formed question is refused only for a node the host does not hold
      return NodeAnswer::kNotHeld;
    case Reply::kNone:
      break;
  }
  return NodeAnswer::kNoAnswer;
}

}  // namespace detail

std::uint32_t locate_node(const char* instance_id) {
  if (instance_id == nullptr || *instance_id == '\0') return kCrSuccess;
  return device_nodes::node_exists(instance_id) && device_nodes::is_present(instance_id) ? kCrSuccess
                                                                                        : kCrNoSuchDevnode;
}

std::uint32_t reenumerate_node(const char* instance_id) {
  if (locate_node(instance_id) != kCrSuccess) return kCrNoSuchDevnode;
  return detail::kernel_reenumerate() ? kCrSuccess : kCrFailure;
}

}  // namespace plat::setup
