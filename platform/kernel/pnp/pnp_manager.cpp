/*
 * Holds the host's simulated PCI boards and the drivers loaded for them, and drives each present
 * board with the kernel driver its device node names. pnp_start creates the boards on the bus
 * without drivers, writes their nodes, optionally loads one driver beforehand and binds every node
 * to it, drives the present nodes and then starts a worker thread. Re-enumeration requests only
 * raise counters; the worker takes them, rewrites the nodes, drives nodes that have no driver,
 * then lowers pending and wakes waiters. tree_lock guards boards and drivers, queue_lock the
 * counters, and the worker never holds both at once. A driver counts the nodes it drives and is
 * unloaded once that count reaches zero, unless it was loaded beforehand.
 */
#include "platform/kernel/pnp/pnp_manager.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/board/pci/config_space.h"
#include "platform/kernel/sync/blocking.h"
#include "platform/kernel/pnp/bus.h"
#include "platform/kernel/pnp/driver_loader.h"
#include "platform/kernel/drivers/kernel_log.h"
#include "platform/support/setupapi.h"
#include "platform/support/stored_driver.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/services/loaded_drivers.h"
#include "platform/win/machine/paths.h"
#include "platform/win/services/service_database.h"
#include "platform/win/services/services.h"

namespace plat::kernel {

namespace {

namespace nodes = plat::device_nodes;

// One board and its bus slot; the instance id is the key by which user-mode requests find it, and
// removed boards stay in the list so indices keep pointing at the same board.
struct HostedBoard {
  board::Board* board = nullptr;
  BusSlot* slot = nullptr;
  std::string model;
  std::string instance_id;
  bool removed = false;
  NtStatus undriven = kStatusUnsuccessful;  // why the last try to drive it failed
};

struct Driver {
  LoadedDriver loaded;
  std::string service;
  bool preinstalled = false;
  // How many boards this driver's device sits above; release_driver_of unloads the driver once
  // this count reaches zero.
  int nodes = 0;
};

struct Manager {
  std::mutex tree_lock;  // boards and drivers
  std::vector<HostedBoard> boards;
  std::vector<std::unique_ptr<Driver>> drivers;

  std::mutex queue_lock;
  std::condition_variable queue_changed;
  // Requests not yet taken by the worker; pending also counts those taken by a run still in
  // progress, so waiters wake only after that run has finished.
  std::uint32_t queued = 0;
  std::uint32_t pending = 0;  // queued, or taken by the run under way
  bool stopping = false;
  std::thread worker;
};

Manager& manager() {
  static Manager* m = new Manager;
  return *m;
}

bool same(std::string_view a, std::string_view b) {
  // The sizes are compared first and the length is passed explicitly because string views need not
  // end in a NUL; "PCI\VEN" and "pci\ven" compare equal.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string stem_of(std::string_view file) {
  const std::string_view name = plat::path_file_name(file);
  // "e1000.sys" gives "e1000"; the stem doubles as the service name of a driver loaded beforehand.
  return std::string(name.substr(0, name.find('.')));
}

nodes::PciFunction pci_function_of(board::Board* board) {
  const board::PciLocation where = board::board_location(board);
  nodes::PciFunction f{};
  // Each identifier is read from the board's configuration space at its own width: 2 bytes for the
  // ids, 1 for the revision, 3 for the class code.
  f.vendor_id = static_cast<std::uint16_t>(board::config_read(board, board::kCfgVendorId, 2));
  f.device_id = static_cast<std::uint16_t>(board::config_read(board, board::kCfgDeviceId, 2));
  f.subsystem_vendor_id = static_cast<std::uint16_t>(board::config_read(board, board::kCfgSubsystemVendorId, 2));
  f.subsystem_id = static_cast<std::uint16_t>(board::config_read(board, board::kCfgSubsystemId, 2));
  f.revision = static_cast<std::uint8_t>(board::config_read(board, board::kCfgRevision, 1));
  f.class_code = board::config_read(board, board::kCfgClassCode, 3);
  f.bus = where.bus;
  f.device = where.device;
  f.function = where.function;
  return f;
}

void record_loaded_drivers(const Manager& m) {
  std::vector<std::string> files;
  for (const auto& driver : m.drivers) files.emplace_back(plat::path_file_name(driver->loaded.file_name));
  // Only the file names of the loaded drivers are recorded, not their paths.
  plat::loaded_drivers::record(files);
}

void record_presence(const Manager& m) {
  std::vector<std::string> present;
  for (const HostedBoard& hosted : m.boards)
    if (!hosted.removed) present.push_back(hosted.instance_id);
  if (!nodes::record_present(present)) host_log(0, "the present devices cannot be recorded");
}

// Where a driver service's module lies on the machine.
std::string module_path(const std::string& service, const service_database::Config& config) {
  // An empty image path defaults to System32\drivers\<service>.sys.
  const std::string image = service_database::expand(
      config.image_path.empty() ? "System32\\drivers\\" + service + ".sys" : config.image_path);
  // Relative means no drive letter at [1] and no leading slash; "System32\drivers\x.sys" gets the
  // Windows directory in front, while anything under two characters also counts as relative.
  const bool relative = image.size() < 2 || (image[1] != ':' && image[0] != '\\' && image[0] != '/');
  return plat::native_path(relative ? std::string(plat::kWindowsDirectory) + "\\" + image : image);
}

Driver* find_driver(Manager& m, std::string_view service) {
  for (const auto& driver : m.drivers)
    if (same(driver->service, service)) return driver.get();
  return nullptr;
}

// The loaded driver of a service, loading its module when the service is a
// kernel driver that may run; null otherwise (logged, *status why).
Driver* driver_of_service(Manager& m, const std::string& service, NtStatus* status) {
  // A driver already loaded is returned even if its service has since been disabled.
  if (Driver* loaded = find_driver(m, service)) return loaded;
  service_database::Config config;
  // Refused when the entry cannot be read, is marked for deletion, is not a kernel driver, or is
  // disabled.
  if (service_database::read(service, &config) != plat::kErrorSuccess || config.delete_marked ||
      config.type != plat::kServiceKernelDriver || config.start_type == plat::kServiceDisabled) {
    host_log(1, "service %s is no kernel driver that may run: its devices stay without a driver", service.c_str());
    *status = kStatusUnsuccessful;
    return nullptr;
  }
  auto driver = std::make_unique<Driver>();
  std::string error;
  *status = load_driver_module(module_path(service, config), &driver->loaded, &error);
  if (!nt_success(*status)) {
    host_log(0, "%s: its devices stay without a driver", error.c_str());
    return nullptr;
  }
  driver->service = service;
  // Each Driver lives behind a unique_ptr, so the pointer returned here stays valid when the
  // vector grows.
  m.drivers.push_back(std::move(driver));
  record_loaded_drivers(m);
  return m.drivers.back().get();
}

// The service of a node no driver was installed for, once the driver store's
// driver for it is installed; empty when the store has none.
std::string install_from_store(std::size_t index, const HostedBoard& hosted) {
  std::string package;
  const std::uint32_t error = plat::setup::install_stored_driver(hosted.instance_id, &package);
  // No stored driver for the node is no error and is not logged.
  if (error == plat::setup::kErrorNoSuchDevinst) return {};
  if (error != plat::kErrorSuccess) {
    host_log(0, "board %zu (%s): the driver store's driver cannot be installed (error %u)", index,
             hosted.model.c_str(), static_cast<unsigned>(error));
    return {};
  }
  host_log(2, "board %zu (%s): the driver of %s installed from the driver store", index, hosted.model.c_str(),
           package.c_str());
  // The service is read back from the node, where the installation has just written it.
  return nodes::node_text(hosted.instance_id, nodes::kServiceValue);
}

void drive_node(Manager& m, std::size_t index) {
  HostedBoard& hosted = m.boards[index];
  // Removed boards and boards that already have a driver are skipped, so a repeated re-enumeration
  // leaves driven boards alone.
  if (hosted.removed || bus_slot_driver(hosted.slot) != nullptr) return;
  // Reset before each try, so a failure from an earlier try is not reported; it stays
  // kStatusUnsuccessful when no service is found.
  hosted.undriven = kStatusUnsuccessful;
  std::string service = nodes::node_text(hosted.instance_id, nodes::kServiceValue);
  if (service.empty()) service = install_from_store(index, hosted);
  if (service.empty()) return;
  Driver* driver = driver_of_service(m, service, &hosted.undriven);
  if (driver == nullptr) return;
  const NtStatus status = bus_attach_driver(hosted.slot, driver->loaded.driver);
  // The count follows whether the driver's device now sits above the board, even when its start
  // failed.
  if (bus_slot_driver(hosted.slot) != nullptr) ++driver->nodes;
  // On success undriven goes back to its default, which pnp_node_status does not read while the
  // board is driven.
  hosted.undriven = nt_success(status) ? kStatusUnsuccessful : status;
  if (!nt_success(status))
    host_log(0, "board %zu (%s) did not start: status 0x%08X", index, hosted.model.c_str(),
             static_cast<unsigned>(status));
}

void drive_present_nodes(Manager& m) {
  // By index, so that log lines name the board by its place in the list.
  for (std::size_t i = 0; i < m.boards.size(); ++i) drive_node(m, i);
}

// The nodes of a machine set up with the driver beforehand.
bool preinstall(Manager& m, const std::string& file, std::string* error) {
  auto driver = std::make_unique<Driver>();
  // Loaded straight from the given file, not through the service database.
  const NtStatus status = load_driver_module(file, &driver->loaded, error);
  if (!nt_success(status)) return false;
  driver->service = stem_of(file);
  driver->preinstalled = true;
  service_database::Config config;
  const std::string image = "System32\\drivers\\" + std::string(plat::path_file_name(file));
  // An existing service entry is kept as it is; only a missing one is created, as a demand-start
  // kernel driver under System32\drivers.
  if (service_database::read(driver->service, &config) != plat::kErrorSuccess)
    service_database::create({driver->service, nullptr, plat::kServiceKernelDriver, plat::kServiceDemandStart,
                              plat::kServiceErrorNormal, image.c_str(), nullptr});
  m.drivers.push_back(std::move(driver));
  record_loaded_drivers(m);
  return true;
}

void add_boards(Manager& m, const std::vector<std::string>& models) {
  for (std::size_t i = 0; i < models.size(); ++i) {
    HostedBoard hosted;
    hosted.model = models[i];
    // Boards that cannot be created are skipped, so from then on an index into m.boards can differ
    // from the index into models.
    hosted.board = board::board_create({models[i]}, static_cast<int>(i));
    if (hosted.board == nullptr) {
      host_log(0, "board %zu (%s) cannot be created", i, models[i].c_str());
      continue;
    }
    const nodes::PciFunction function = pci_function_of(hosted.board);
    hosted.instance_id = nodes::pci_instance_id(function);
    if (!nodes::write_pci_node(function)) host_log(0, "the node of board %zu cannot be written", i);
    // Added with no driver and the status ignored; drive_present_nodes attaches drivers later.
    bus_add_board(hosted.board, nullptr, &hosted.slot);
    m.boards.push_back(hosted);
  }
}

// Every node is bound to every driver loaded beforehand; pnp_start loads at most one such driver.
void bind_to_preinstalled(Manager& m) {
  for (const auto& driver : m.drivers) {
    if (!driver->preinstalled) continue;
    for (const HostedBoard& hosted : m.boards) {
      std::string driver_value;
      if (!nodes::bind(hosted.instance_id, driver->service, &driver_value))
        host_log(0, "the node %s cannot be bound to %s", hosted.instance_id.c_str(), driver->service.c_str());
    }
  }
}

void reenumerate(Manager& m) {
  std::lock_guard guard(m.tree_lock);
  // The tree lock is held across both the node rewrite and the driving, so no request sees a
  // half-done run.
  for (HostedBoard& hosted : m.boards)
    if (!hosted.removed) nodes::write_pci_node(pci_function_of(hosted.board));
  drive_present_nodes(m);
  host_log(2, "the device tree was re-enumerated");
}

void release_driver_of(Manager& m, DriverObject* object) {
  for (auto it = m.drivers.begin(); it != m.drivers.end(); ++it) {
    Driver& driver = **it;
    if (driver.loaded.driver != object) continue;
    // Only the last node of a driver that was not loaded beforehand unloads it; erasing the entry
    // then destroys the Driver object.
    if (--driver.nodes > 0 || driver.preinstalled) return;
    unload_driver(&driver.loaded);
    m.drivers.erase(it);
    record_loaded_drivers(m);
    return;
  }
}

// Runs `act` on the board of a present node the host holds, under the tree's
// lock; kStatusNoSuchDevice for any other node.
template <typename Act>
NtStatus on_present_node(std::string_view instance_id, Act act) {
  Manager& m = manager();
  // The tree lock is taken only after notice_blocking has run.
  notice_blocking();
  std::lock_guard guard(m.tree_lock);
  for (const HostedBoard& hosted : m.boards)
    if (!hosted.removed && same(hosted.instance_id, instance_id)) return act(m, hosted);
  return kStatusNoSuchDevice;
}

void worker_loop(Manager& m) {
  std::unique_lock guard(m.queue_lock);
  for (;;) {
    // Wakes on a stop request or when something is queued.
    m.queue_changed.wait(guard, [&m] { return m.stopping || m.queued > 0; });
    // When stopping with requests still queued, those are run first; the loop exits only once
    // stopping is set and nothing is queued.
    if (m.queued == 0) return;
    const std::uint32_t taken = m.queued;
    // All queued requests are taken at once and served by one run: three queued give one
    // re-enumeration and lower pending by three.
    m.queued = 0;
    // The queue lock is released during the run so new requests can be queued meanwhile and never
    // wait on the tree lock.
    guard.unlock();
    reenumerate(m);
    guard.lock();
    m.pending -= taken;
    // Wakes pnp_wait_no_pending callers, which check pending again.
    m.queue_changed.notify_all();
  }
}

}  // namespace

bool pnp_start(const std::vector<std::string>& board_models, const std::string& preinstalled_driver,
               std::string* error) {
  Manager& m = manager();
  {
    std::lock_guard guard(m.tree_lock);
    // If loading the driver fails, the function returns before any board is added or the worker
    // started, with *error set by the loader.
    if (!preinstalled_driver.empty() && !preinstall(m, preinstalled_driver, error)) return false;
    add_boards(m, board_models);
    // Nodes are bound before driving, so they already name the preloaded driver's service when
    // they are driven.
    bind_to_preinstalled(m);
    record_presence(m);
    drive_present_nodes(m);
  }
  std::lock_guard guard(m.queue_lock);
  m.stopping = false;
  // The worker starts after the first drive, so that drive never counts as pending.
  m.worker = std::thread(worker_loop, std::ref(m));
  return true;
}

void pnp_stop() {
  Manager& m = manager();
  {
    std::lock_guard guard(m.queue_lock);
    m.stopping = true;
    m.queue_changed.notify_all();
  }
  // The worker is told to stop and joined before the tree is torn down, finishing any queued run
  // first.
  if (m.worker.joinable()) m.worker.join();
  std::lock_guard guard(m.tree_lock);
  for (HostedBoard& hosted : m.boards) {
    // Boards still present get an orderly removal; surprise-removed boards were already removed.
    if (hosted.slot != nullptr && !hosted.removed) bus_remove_board(hosted.slot, false);
    hosted.removed = true;
    // Every slot and board is freed, including those that were removed earlier.
    bus_free_slot(hosted.slot);
    board::board_destroy(hosted.board);
  }
  m.boards.clear();
  nodes::clear_present();
  plat::loaded_drivers::clear();
  // Drivers are unloaded only after all boards are gone, including those loaded beforehand.
  for (const auto& driver : m.drivers) unload_driver(&driver->loaded);
  m.drivers.clear();
}

std::vector<board::Board*> pnp_boards() {
  Manager& m = manager();
  std::lock_guard guard(m.tree_lock);
  std::vector<board::Board*> boards;
  // Removed boards are included, so indices match those pnp_surprise_remove takes.
  for (const HostedBoard& hosted : m.boards) boards.push_back(hosted.board);
  return boards;
}

bool pnp_surprise_remove(int index) {
  Manager& m = manager();
  std::lock_guard guard(m.tree_lock);
  // The index counts entries of m.boards, not board models.
  if (index < 0 || static_cast<std::size_t>(index) >= m.boards.size()) return false;
  HostedBoard& hosted = m.boards[static_cast<std::size_t>(index)];
  if (hosted.removed) return false;
  // The driver is read before the removal takes the board away.
  DriverObject* driver = bus_slot_driver(hosted.slot);
  bus_remove_board(hosted.slot, true);
  hosted.removed = true;
  // The driver stays loaded: a board that vanishes is no uninstallation.
  for (const auto& loaded : m.drivers)
    if (loaded->loaded.driver == driver) --loaded->nodes;
  record_presence(m);
  return true;
}

void pnp_queue_reenumeration() {
  Manager& m = manager();
  std::lock_guard guard(m.queue_lock);
  // queued and pending rise together; only the worker lowers them.
  ++m.queued;
  ++m.pending;
  m.queue_changed.notify_all();
}

bool pnp_wait_no_pending(std::uint32_t timeout_ms) {
  Manager& m = manager();
  notice_blocking();
  std::unique_lock guard(m.queue_lock);
  const auto idle = [&m] { return m.pending == 0; };
  // 0xFFFFFFFF waits without limit, while any other value, 0 included, is a bounded wait that
  // returns whether pending reached zero.
  if (timeout_ms == 0xFFFFFFFFu) {
    m.queue_changed.wait(guard, idle);
    return true;
  }
  return m.queue_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), idle);
}

NtStatus pnp_node_status(std::string_view instance_id) {
  return on_present_node(instance_id, [](Manager&, const HostedBoard& hosted) {
    // Success while a driver's device sits above the board, else the failure from the last try to
    // drive it.
    return bus_slot_driver(hosted.slot) != nullptr ? kStatusSuccess : hosted.undriven;
  });
}

NtStatus pnp_release_node(std::string_view instance_id) {
  return on_present_node(instance_id, [](Manager& m, const HostedBoard& hosted) {
    DriverObject* driver = bus_slot_driver(hosted.slot);
    // A node without a driver counts as released.
    if (driver == nullptr) return kStatusSuccess;
    const NtStatus status = bus_detach_driver(hosted.slot);
    if (!nt_success(status)) {
      host_log(1, "the driver of %s keeps its board (status 0x%08X)", hosted.instance_id.c_str(),
               static_cast<unsigned>(status));
      return status;
    }
    // The driver's node count drops only after a successful detach; on refusal the driver keeps
    // the board and its count.
    release_driver_of(m, driver);
    return kStatusSuccess;
  });
}

}  // namespace plat::kernel
