/*
 * Runs the driver inside the test process over simulated kernel services, with 64 MB of simulated
 * physical memory. Start loads the optional log and memory drivers and then the driver through its
 * entry; AddBoard then creates simulated boards and plugs them into the bus for that driver.
 * Teardown runs in the opposite order: boards leave their slots, drivers unload, queued DPCs are
 * flushed, and only then do the worker threads and physical memory stop.
 */
#include "driver/kernel/tests/stavro_fixture.h"

#include "driver/kernel/core/StavroDriver.h"
#include "platform/kernel/sync/dpc.h"
#include "platform/kernel/sync/interrupt.h"
#include "platform/kernel/drivers/outside_drivers.h"
#include "platform/kernel/memory/physical_memory.h"
#include "platform/kernel/sync/timer.h"
#include "platform/support/machine_log.h"

using namespace plat::kernel;

InProcessStavro::InProcessStavro() { physmem_start(64u << 20); }

InProcessStavro::~InProcessStavro() {
  for (BusSlot* slot : slots_) {
    bus_remove_board(slot, false);
    bus_free_slot(slot);
  }
  for (plat::board::Board* board : boards_) plat::board::board_destroy(board);
  unload_driver(&stavro_);
  unload_driver(&memory_);
  unload_driver(&log_);
  flush_queued_dpcs();
  stop_interrupt_threads();
  stop_timer_thread();
  stop_dpc_thread();
  physmem_stop();
}

// Only the driver's own status is returned; a failed start of either helper driver goes
// unreported.
plat::NtStatus InProcessStavro::Start(bool withLog, bool withMemory) {
  if (withLog) start_host_driver(L"\\Driver\\QELLOG", qellog_driver_entry, &log_);
  if (withMemory) start_host_driver(L"\\Driver\\QELMEM", qelmem_driver_entry, &memory_);
  return start_host_driver(L"\\Driver\\Stavro", DriverEntry, &stavro_);
}

void InProcessStavro::AddBoard(const std::string& model) {
  // Each board's index is its position in boards_, so the first board added is 0.
  plat::board::Board* board = plat::board::board_create({model}, static_cast<int>(boards_.size()));
  boards_.push_back(board);
  BusSlot* slot = nullptr;
  bus_add_board(board, stavro_.driver, &slot);
  slots_.push_back(slot);
}

YatManagerExtension* InProcessStavro::manager() const {
  // The manager is the last device in the driver's list; without a loaded driver or any device
  // this returns null.
  DeviceObject* device = stavro_.driver ? stavro_.driver->device_list : nullptr;
  while (device != nullptr && device->next_device != nullptr) device = device->next_device;
  return device ? ManagerOf(device) : nullptr;
}

ClientInfo InProcessStavro::Client(std::int32_t pid) const {
  ClientInfo client{};
  client.process.pid = pid;
  client.process.start_time = 1;
  // The connection id is taken from the pid, so clients with distinct pids get distinct
  // connections.
  client.connection_id = static_cast<std::uint32_t>(pid);
  return client;
}

std::string InProcessStavro::Log() const { return plat::support::read_machine_log(); }
