// The kernel host's Plug and Play manager: the simulated boards as device
// nodes of the machine (device_nodes.h), each driven by the driver the
// machine has installed for it. A node's driver is the kernel-driver service
// its "Service" value names (ImagePath, else "System32\drivers\<service>.sys",
// under the Windows folder); the host loads that module when a node first
// needs it, adds and starts the node's device through the bus, and unloads
// it once the last of its nodes has been released. A node whose service is
// missing, disabled, marked for deletion or not a kernel driver is a board
// that nothing drives.
//
// A preinstalled driver (the kernel host's --driver) stands for a machine
// set up with it beforehand: its service (demand start, "System32\drivers\<file>")
// is written where missing, every board's node is bound to it, and it is
// loaded at start whether or not a board needs it, staying until the host
// stops.
//
// Every change of the tree runs under one lock; re-enumerations run on the
// manager's own thread, one after the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/board/pci/board.h"
#include "platform/kernel/io/device.h"
#include "platform/win/machine/nt_status.h"

namespace plat::kernel {

// Loads the preinstalled driver when one is named (false with *error when it
// cannot load), makes a board of each model, writes their nodes and
// presence, and drives each bound node. Boards that cannot be made or
// started are logged.
bool pnp_start(const std::vector<std::string>& board_models, const std::string& preinstalled_driver,
               std::string* error);
// Ends the thread, removes every board and unloads every driver.
void pnp_stop();

// The boards as made, in order (a removed one stays in its place).
std::vector<board::Board*> pnp_boards();
// The board vanished: its stack gets a surprise removal and its node is no
// longer present. False when there is no such board or it is gone already.
bool pnp_surprise_remove(int index);

// Queues a re-enumeration: nodes missing from the registry are written
// again, and each present node bound to an installed driver that does not
// drive it yet gets its device added and started.
void pnp_queue_reenumeration();
// Waits until no re-enumeration is queued or running; false on time-out.
bool pnp_wait_no_pending(std::uint32_t timeout_ms);
// Removes the driver's device from the node's board (query-remove, remove).
// kStatusSuccess also when nothing drove it; the query-remove's failure
// when the driver keeps the board; kStatusNoSuchDevice for a node the host
// does not hold.
NtStatus pnp_release_node(std::string_view instance_id);

// kStatusSuccess while a driver drives the node; else why the host could not
// drive it the last time it tried (kStatusUnsuccessful when it has no driver
// to try); kStatusNoSuchDevice for a node the host does not hold.
NtStatus pnp_node_status(std::string_view instance_id);

// The host driver of the manager's user-mode device (plugplay_user.h).
NtStatus plugplay_driver_entry(DriverObject* driver, const KernelString* registry_path);

}  // namespace plat::kernel
