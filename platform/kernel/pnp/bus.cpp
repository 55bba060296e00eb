/*
 * Models a PCI bus driver. Each added board gets a slot and a physical device object owned by one
 * shared bus driver object. The board's BARs are registered as I/O ranges, its interrupt line is
 * wired to a vector, and raw and translated resource lists are built from config space. Given a
 * driver, bus_add_board goes on to bus_attach_driver, which calls add_device and sends a start
 * request down the attached stack. Removal sends remove requests, unwires the board, deletes the
 * device object and marks the slot, which only bus_free_slot then deletes.
 */
#include "platform/kernel/pnp/bus.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/kernel/io/device_internal.h"
#include "platform/kernel/sync/interrupt.h"
#include "platform/kernel/io/irp.h"
#include "platform/kernel/pnp/registers.h"

namespace plat::kernel {

// start_status records the outcome of the last add, attach, start or detach. Once removed is set,
// every call except bus_free_slot and the accessors is refused. raw and translated are built once,
// at add.
struct BusSlot {
  board::Board* board;
  DeviceObject* physical_device;
  std::uint32_t vector;
  NtStatus start_status;
  bool removed;
  ResourceList raw;
  ResourceList translated;
  DriverObject* driver;
};

namespace {

constexpr std::uint32_t kFirstVector = 0x30;
constexpr std::uint32_t kConfigInterruptLine = 0x3C;

// Adapts the board's BAR access to IoRangeOps. The device pointer registered with each range is
// the Board itself.
std::uint32_t board_read32(void* device, int bar, std::uint64_t offset) {
  return board::bar_read32(static_cast<board::Board*>(device), bar, offset);
}

void board_write32(void* device, int bar, std::uint64_t offset, std::uint32_t value) {
  board::bar_write32(static_cast<board::Board*>(device), bar, offset, value);
}

const IoRangeOps kBoardOps{board_read32, board_write32};

// The context carries the slot's vector as an integer, not a pointer to the slot.
void on_interrupt_line(void* context, bool asserted) {
  set_interrupt_line(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context)), asserted);
}

BusSlot* slot_of(DeviceObject* physical_device) {
  return static_cast<BusSlot*>(physical_device->internals->bus_context);
}

// Clamps the request to the 256-byte config space. It moves 4 bytes at a time where the offset is
// 4-aligned and at least 4 bytes remain, and 1 byte otherwise. For example, offset 2 with length 6
// moves bytes 2 and 3 singly, then 4–7 at once, with done = 6. Offset 0xFE with length 8 moves
// only 2 bytes.
NtStatus config_access(BusSlot* slot, IrpStackLocation* location, bool write, std::uint64_t* done) {
  auto& p = location->parameters.read_write_config;
  if (p.which_space != kPciWhichSpaceConfig || p.buffer == nullptr) return kStatusInvalidParameter;
  if (p.offset >= 256) return kStatusInvalidParameter;
  std::uint32_t length = std::min<std::uint32_t>(p.length, 256 - p.offset);
  auto* bytes = static_cast<std::uint8_t*>(p.buffer);
  for (std::uint32_t i = 0; i < length;) {
    std::uint32_t at = p.offset + i;
    std::uint32_t width = (at % 4 == 0 && length - i >= 4) ? 4 : 1;
    if (write) {
      std::uint32_t value = 0;
      std::memcpy(&value, bytes + i, width);
      board::config_write(slot->board, at, width, value);
    } else {
      std::uint32_t value = board::config_read(slot->board, at, width);
      std::memcpy(bytes + i, &value, width);
    }
    i += width;
  }
  *done = length;
  return kStatusSuccess;
}

// As the bottom of the stack, it completes every request itself. State-change minors succeed with
// no action, config access reaches the board, and any other minor keeps the status already in the
// request.
NtStatus bus_dispatch_pnp(DeviceObject* device, Irp* irp) {
  IrpStackLocation* location = get_current_stack_location(irp);
  BusSlot* slot = slot_of(device);
  NtStatus status = irp->io_status.status;
  switch (location->minor_function) {
    case kMinorStartDevice:
    case kMinorQueryRemoveDevice:
    case kMinorRemoveDevice:
    case kMinorCancelRemoveDevice:
    case kMinorStopDevice:
    case kMinorQueryStopDevice:
    case kMinorCancelStopDevice:
    case kMinorSurpriseRemoval:
      status = kStatusSuccess;
      break;
    case kMinorReadConfig:
    case kMinorWriteConfig: {
      std::uint64_t done = 0;
      status = config_access(slot, location, location->minor_function == kMinorWriteConfig, &done);
      irp->io_status.information = done;
      break;
    }
    default:
      break;
  }
  irp->io_status.status = status;
  complete_request(irp, kIoNoIncrement);
  return status;
}

// The next power request is started before this one completes.
NtStatus bus_dispatch_power(DeviceObject*, Irp* irp) {
  start_next_power_irp(irp);
  irp->io_status.status = kStatusSuccess;
  complete_request(irp, kIoNoIncrement);
  return kStatusSuccess;
}

// Passes back whatever status the request already carries.
NtStatus bus_dispatch_keep_status(DeviceObject*, Irp* irp) {
  NtStatus status = irp->io_status.status;
  complete_request(irp, kIoNoIncrement);
  return status;
}

NtStatus bus_dispatch_success(DeviceObject*, Irp* irp) {
  irp->io_status.status = kStatusSuccess;
  irp->io_status.information = 0;
  complete_request(irp, kIoNoIncrement);
  return kStatusSuccess;
}

NtStatus bus_property(DeviceObject* device, DeviceProperty property, std::uint32_t buffer_length,
                      void* buffer, std::uint32_t* result_length) {
  BusSlot* slot = slot_of(device);
  board::PciLocation where = board::board_location(slot->board);
  std::uint32_t value = 0;
  switch (property) {
    case DeviceProperty::kBusNumber:
      value = where.bus;
      break;
    case DeviceProperty::kAddress:
      value = static_cast<std::uint32_t>(where.device) << 16 | where.function;
      break;
    default:
      return kStatusInvalidParameter;
  }
  if (result_length) *result_length = sizeof value;
  if (buffer == nullptr || buffer_length < sizeof value) return kStatusBufferTooSmall;
  std::memcpy(buffer, &value, sizeof value);
  return kStatusSuccess;
}

DriverObject* bus_driver() {
  // Created once, on first use; a function-local static's initialisation is thread-safe.
  static DriverObject* driver = [] {
    DriverObject* d = create_driver_object(L"\\Driver\\PciBus");
    d->major_function[kMajorPnp] = bus_dispatch_pnp;
    d->major_function[kMajorPower] = bus_dispatch_power;
    d->major_function[kMajorSystemControl] = bus_dispatch_keep_status;
    d->major_function[kMajorCreate] = bus_dispatch_success;
    d->major_function[kMajorClose] = bus_dispatch_success;
    d->major_function[kMajorCleanup] = bus_dispatch_success;
    return d;
  }();
  return driver;
}

std::mutex& bus_lock() {
  // Allocated and never destroyed, so it stays usable during static destruction.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Numbers the device names and is only touched under bus_lock; numbers are never reused.
std::uint32_t g_next_pdo = 0;

// Both lists get one full descriptor with the same memory ranges. The interrupt descriptor
// differs: the raw list carries the line, and the translated list carries a level and the vector.
// This also sets slot->vector.
void build_resources(BusSlot* slot, ResourceList* raw, ResourceList* translated) {
  *raw = {};
  *translated = {};
  raw->count = translated->count = 1;
  board::PciLocation where = board::board_location(slot->board);
  for (ResourceList* list : {raw, translated}) {
    list->list[0].interface_type = InterfaceType::kPciBus;
    list->list[0].bus_number = where.bus;
    list->list[0].partial.version = 1;
    list->list[0].partial.revision = 1;
  }
  std::uint32_t line = board::config_read(slot->board, kConfigInterruptLine, 1) & 0xFF;
  // A line of 0 or 0xFF is treated as 16, giving vector 0x40.
  if (line == 0 || line == 0xFF) line = 16;
  slot->vector = kFirstVector + line;
  Irql level = static_cast<Irql>(std::min<std::uint32_t>(kFirstDeviceLevel + 2 + line % 20, kLastDeviceLevel));
  auto add = [](ResourceList* list, const ResourceDescriptor& d) {
    auto& partial = list->list[0].partial;
    // Descriptors beyond kMaxPartialResources are dropped without notice.
    if (partial.count < kMaxPartialResources) partial.descriptors[partial.count++] = d;
  };
  ResourceDescriptor interrupt{};
  interrupt.type = ResourceType::kInterrupt;
  interrupt.share = ShareDisposition::kShared;
  interrupt.flags = kInterruptLevelSensitive;
  interrupt.u.interrupt = {line, line, 1};
  add(raw, interrupt);
  interrupt.u.interrupt = {level, slot->vector, 1};
  add(translated, interrupt);
  for (const board::BarRange& bar : board::board_bars(slot->board)) {
    ResourceDescriptor memory{};
    memory.type = ResourceType::kMemory;
    memory.share = ShareDisposition::kDeviceExclusive;
    memory.flags = kMemoryReadWrite;
    // The BAR length is cut to 32 bits.
    memory.u.memory = {bar.bus_address, static_cast<std::uint32_t>(bar.length)};
    add(raw, memory);
    add(translated, memory);
  }
}

}  // namespace

// Sends to the top of the stack attached over the device and waits. Only a start request carries
// the resource lists. The reference on the top device is dropped on both the failure and the
// success path.
NtStatus send_pnp_request(DeviceObject* physical_device, std::uint8_t minor, ResourceList* raw,
                          ResourceList* translated) {
  DeviceObject* top = get_attached_device_reference(physical_device);
  KernelEvent event;
  initialize_event(&event, EventType::kNotification, false);
  IoStatusBlock io_status{};
  Irp* irp = build_synchronous_request(top, kMajorPnp, &event, &io_status);
  if (irp == nullptr) {
    dereference_object(top);
    return kStatusInsufficientResources;
  }
  IrpStackLocation* next = get_next_stack_location(irp);
  next->minor_function = minor;
  if (minor == kMinorStartDevice) {
    next->parameters.start_device.allocated_resources = raw;
    next->parameters.start_device.allocated_resources_translated = translated;
  }
  NtStatus status = send_and_wait(top, irp, &event, &io_status);
  dereference_object(top);
  return status;
}

// Same pattern as send_pnp_request, carrying a device power state.
NtStatus send_power_request(DeviceObject* physical_device, std::uint8_t minor, std::uint32_t device_state) {
  DeviceObject* top = get_attached_device_reference(physical_device);
  KernelEvent event;
  initialize_event(&event, EventType::kNotification, false);
  IoStatusBlock io_status{};
  Irp* irp = build_synchronous_request(top, kMajorPower, &event, &io_status);
  if (irp == nullptr) {
    dereference_object(top);
    return kStatusInsufficientResources;
  }
  IrpStackLocation* next = get_next_stack_location(irp);
  next->minor_function = minor;
  next->parameters.power.type = PowerStateType::kDevice;
  next->parameters.power.state = device_state;
  NtStatus status = send_and_wait(top, irp, &event, &io_status);
  dereference_object(top);
  return status;
}

// If device creation fails, the slot is deleted and *out is left untouched. With no driver, the
// slot is still returned with status kStatusNoSuchDevice, so a driver can be attached later.
NtStatus bus_add_board(board::Board* board, DriverObject* driver, BusSlot** out) {
  if (board == nullptr || out == nullptr) return kStatusInvalidParameter;
  auto* slot = new BusSlot{board, nullptr, 0, kStatusUnsuccessful, false, {}, {}, nullptr};
  std::wstring name;
  {
    std::lock_guard guard(bus_lock());
    name = L"\\Device\\PciBus" + std::to_wstring(g_next_pdo++);
  }
  KernelString pdo_name;
  init_kernel_string(&pdo_name, name.c_str());
  DeviceObject* pdo = nullptr;
  NtStatus status = create_device(bus_driver(), 0, &pdo_name, kFileDeviceBus, 0, false, &pdo);
  if (!nt_success(status)) {
    delete slot;
    return status;
  }
  pdo->internals->bus_context = slot;
  pdo->internals->property = bus_property;
  // The initializing flag is cleared so the device can take attachments.
  pdo->flags &= ~kDeviceFlagInitializing;
  slot->physical_device = pdo;
  *out = slot;

  for (const board::BarRange& bar : board::board_bars(board))
    register_io_range(bar.bus_address, bar.length, board, bar.bar, &kBoardOps);
  // Must come before the callback is wired, because it fixes the slot->vector that the callback's
  // context carries.
  build_resources(slot, &slot->raw, &slot->translated);
  board::board_set_interrupt_callback(board, on_interrupt_line,
                                      reinterpret_cast<void*>(static_cast<std::uintptr_t>(slot->vector)));
  // Copies the board's current line state, so an interrupt already asserted is seen.
  set_interrupt_line(slot->vector, board::board_interrupt_asserted(board));
  if (driver == nullptr) return slot->start_status = kStatusNoSuchDevice;
  return bus_attach_driver(slot, driver);
}

// Refuses while a stack is attached. add_device must attach a device; if it does not, start_status
// records the reason, as it does for any failure here.
NtStatus bus_attach_driver(BusSlot* slot, DriverObject* driver) {
  if (slot == nullptr || driver == nullptr || slot->removed) return kStatusInvalidParameter;
  DeviceObject* pdo = slot->physical_device;
  if (pdo->attached_device != nullptr) return kStatusInvalidDeviceRequest;
  if (driver->add_device == nullptr) return slot->start_status = kStatusNotSupported;
  NtStatus status = driver->add_device(driver, pdo);
  if (!nt_success(status)) return slot->start_status = status;
  if (pdo->attached_device == nullptr) return slot->start_status = kStatusNoSuchDevice;
  slot->driver = driver;
  // The driver may keep what it was given: each start gets the lists afresh.
  ResourceList raw = slot->raw, translated = slot->translated;
  slot->start_status = send_pnp_request(pdo, kMinorStartDevice, &raw, &translated);
  return slot->start_status;
}

// If the query is vetoed, the cancel is sent and the veto is returned, with the driver left in
// place. Otherwise the status of the remove request is returned.
NtStatus bus_detach_driver(BusSlot* slot) {
  if (slot == nullptr || slot->removed) return kStatusInvalidParameter;
  DeviceObject* pdo = slot->physical_device;
  if (pdo->attached_device == nullptr) return kStatusSuccess;
  NtStatus status = send_pnp_request(pdo, kMinorQueryRemoveDevice, nullptr, nullptr);
  if (!nt_success(status)) {
    send_pnp_request(pdo, kMinorCancelRemoveDevice, nullptr, nullptr);
    return status;
  }
  status = send_pnp_request(pdo, kMinorRemoveDevice, nullptr, nullptr);
  slot->driver = nullptr;
  slot->start_status = kStatusNoSuchDevice;
  return status;
}

// Teardown always completes, even when the attached driver refuses.
NtStatus bus_remove_board(BusSlot* slot, bool surprise) {
  if (slot == nullptr || slot->removed) return kStatusInvalidParameter;
  DeviceObject* pdo = slot->physical_device;
  NtStatus status = kStatusSuccess;
  if (pdo->attached_device != nullptr) {
    if (surprise) {
      send_pnp_request(pdo, kMinorSurpriseRemoval, nullptr, nullptr);
    } else if (!nt_success(send_pnp_request(pdo, kMinorQueryRemoveDevice, nullptr, nullptr))) {
      // The machine goes away regardless: a refused removal becomes a surprise.
      send_pnp_request(pdo, kMinorCancelRemoveDevice, nullptr, nullptr);
      send_pnp_request(pdo, kMinorSurpriseRemoval, nullptr, nullptr);
    }
    status = send_pnp_request(pdo, kMinorRemoveDevice, nullptr, nullptr);
  }
  // The board is unwired before the device object goes, so no further interrupt reaches the
  // vector.
  board::board_set_interrupt_callback(slot->board, nullptr, nullptr);
  set_interrupt_line(slot->vector, false);
  unregister_io_ranges(slot->board);
  slot->removed = true;
  slot->driver = nullptr;
  // The device object no longer points at the slot, which outlives it until bus_free_slot.
  pdo->internals->bus_context = nullptr;
  pdo->internals->property = nullptr;
  delete_device(pdo);
  return status;
}

void bus_free_slot(BusSlot* slot) {
  // Only a removed slot is deleted; any other slot is left as it is.
  if (slot && slot->removed) delete slot;
}

// These accessors accept null: the pointer ones answer null, and the status one answers
// kStatusInvalidParameter.
board::Board* bus_slot_board(const BusSlot* slot) { return slot ? slot->board : nullptr; }
DeviceObject* bus_slot_physical_device(const BusSlot* slot) { return slot ? slot->physical_device : nullptr; }
NtStatus bus_slot_start_status(const BusSlot* slot) { return slot ? slot->start_status : kStatusInvalidParameter; }
DriverObject* bus_slot_driver(const BusSlot* slot) { return slot ? slot->driver : nullptr; }

}  // namespace plat::kernel
