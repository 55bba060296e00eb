// The end of an installation made through the kernel host's Plug and Play
// manager: the nodes it bound are released first and then driven anew, and
// the installation counts only once the host says each of them is driven.
#include "platform/support/setupapi_internal.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/nt_status.h"
#include "platform/win/registry/profile.h"

namespace plat::setup::detail {

namespace {

// The machine.ini switch a test sets for an installation that asks for a restart.
constexpr const char* kSwitchSection = "Device Installation";
constexpr const char* kSwitchKey = "Restart";

// The installation's error for a node the kernel host did not drive.
std::uint32_t error_of_undriven(NtStatus status) {
  if (status == kStatusInvalidImageFormat) return kErrorBadExeFormat;
  if (status == kStatusObjectNameNotFound) return kErrorFileNotFound;
  return kErrorGenFailure;
}

// The installation's error when the kernel host does not answer: its
// process ended, most likely as a driver the installation gave it faulted
// while it started, and no device is known to be driven.
constexpr std::uint32_t kErrorKernelGone = kErrorProcessAborted;

// kErrorSuccess once the host drives every node it holds of those bound.
std::uint32_t undriven_error(const Undo& undo) {
  for (const Undo::NodeState& node : undo.nodes) {
    NtStatus status = kStatusSuccess;
    const NodeAnswer answer = kernel_node_status(node.instance_id, &status);
    if (answer == NodeAnswer::kNoAnswer) return kErrorKernelGone;
    if (answer == NodeAnswer::kStatus && !nt_success(status)) return error_of_undriven(status);
  }
  return kErrorSuccess;
}

// kErrorSuccess once the host, having re-enumerated, drives every node it
// holds of those bound.
std::uint32_t settled_error(const Undo& undo) {
  if (!kernel_reenumerate() || !kernel_settled()) return kErrorKernelGone;
  return undriven_error(undo);
}

}  // namespace

std::uint32_t end_installation(std::uint32_t error, const Undo& undo, bool* restart) {
  if (error == kErrorSuccess) error = settled_error(undo);
  if (error != kErrorSuccess) {
    // Nodes the new driver does drive let it go before their old binding is back.
    for (const Undo::NodeState& node : undo.nodes) kernel_release_node(node.instance_id);
    roll_back(undo);
    kernel_reenumerate();
    return error;
  }
  keep_installation(undo);
  if (restart_requested()) *restart = true;
  return kErrorSuccess;
}

std::uint32_t install_on_node(const inf::File& inf, const StoreEntry& entry, const Model& model,
                              std::string_view matched_id, std::string_view instance_id, Undo* undo, bool* restart) {
  if (inf::install_section(inf, model.section).empty()) return kErrorSectionNotFound;
  if (!kernel_release_node(instance_id)) *restart = true;
  return install_model(inf, entry, model, matched_id, instance_id, undo);
}

bool restart_requested() {
  if (machine_dir().empty()) return false;
  return get_private_profile_int(kSwitchSection, kSwitchKey, 0, machine_path("machine.ini").c_str()) != 0;
}

}  // namespace plat::setup::detail

namespace plat::setup {

bool set_restart_after_install(bool on) {
  if (machine_dir().empty()) return false;
  return write_private_profile_string(detail::kSwitchSection, detail::kSwitchKey, on ? "1" : "0",
                                      machine_path("machine.ini").c_str());
}

}  // namespace plat::setup
