// Registration of the board's serial ports with the serial-port manager:
// directly when it runs, otherwise through its callback object once it
// announces itself; removal before the FPGA is reloaded and at board stop.
#include <cstring>
#include <string>

#include "driver/kernel/serial/Serial.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/io/irp.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

// Used by BuildNames when the context's productName is empty, which is the case when the
// description gave no product name.
constexpr char16_t kDefaultProductName[] = u"Tramond-CL_RZ6";
// Start of the device name in each client record; a board number follows it unless the port is the
// control device.
constexpr char16_t kBoardDevicePrefix[] = u"\\Device\\STAVRO";

// Builds a device-control request to the manager and blocks in send_and_wait until it completes
// through the notification event. Returns a no-memory status when the request cannot be built,
// otherwise send_and_wait's status. The caller sleeps on the event, so this must run where waiting
// is allowed.
NtStatus SendToManager(DeviceObject* manager, std::uint32_t code, const void* input, std::uint32_t inputLength,
                       void* output, std::uint32_t outputLength) {
  // The event and status block live in this stack frame; they stay valid because the function does
  // not return before send_and_wait does.
  KernelEvent done{};
  initialize_event(&done, EventType::kNotification, false);
  IoStatusBlock ioStatus{};
  Irp* irp = build_device_io_control_request(code, manager, input, inputLength, output, outputLength, true, &done,
                                             &ioStatus);
  if (irp == nullptr) return plat::kStatusNoMemory;
  return send_and_wait(manager, irp, &done, &ioStatus);
}

// Appends text to a wide buffer of `capacity` characters, always terminated.
void Append(char16_t* buffer, std::size_t capacity, std::u16string_view text) {
  // Finds the existing terminator so that text is added after what is already there; the scan
  // stops at capacity if there is none.
  std::size_t length = 0;
  while (length < capacity && buffer[length] != 0) ++length;
  for (char16_t c : text) {
    // One slot is kept for the terminator: with capacity 4 and "ab" present (length 2), only "c"
    // fits, giving "abc" and a terminator.
    if (length + 1 >= capacity) break;
    buffer[length++] = c;
  }
  // When no terminator was found within capacity, length equals capacity and nothing is written.
  if (length < capacity) buffer[length] = 0;
}

// Widens the ASCII digits one by one, so 12 becomes u"12".
std::u16string Decimal(std::uint32_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Append continues after the first terminator it finds, so both names must start zeroed;
// FillClientRecord clears the record first.
void BuildNames(const YatSerialPortContext* context, QelSerialClientRecord* record) {
  // Names carry a one-based board number: boardIndex 0 gives "_1" after the board name and "1"
  // after the device prefix.
  const std::uint32_t number = context->boardIndex + 1;
  const char16_t* product = context->productName[0] != 0 ? context->productName : kDefaultProductName;
  // deviceName is bounded by this same count, taken from boardName's size.
  constexpr std::size_t kChars = sizeof record->boardName / sizeof(char16_t);
  Append(record->boardName, kChars, product);
  // A port with a nonzero controlDeviceFlag gets no board number in either name.
  if (context->controlDeviceFlag == 0) {
    Append(record->boardName, kChars, u"_");
    Append(record->boardName, kChars, Decimal(number));
  }
  // versionWord points at the block's shared managerVersion, which QelSerialAddDevice sets before
  // building the record; the suffix is added only when that version is nonzero.
  if (*context->versionWord != 0) Append(record->boardName, kChars, context->nameSuffix);
  Append(record->deviceName, kChars, kBoardDevicePrefix);
  if (context->controlDeviceFlag == 0) Append(record->deviceName, kChars, Decimal(number));
}

// Fills the add-port request from the port context. The manager receives the address of the
// context's portEvent, so the context must stay in place while the port is registered.
void FillClientRecord(YatSerialPortContext* context, QelSerialClientRecord* record) {
  std::memset(record, 0, sizeof *record);
  BuildNames(context, record);
  record->portIndex = context->portIndex;
  record->clientId = context->clientId;
  record->portEvent = reinterpret_cast<std::uintptr_t>(&context->portEvent);
  record->clientVersion = kYatSerialDriverVersion;
  record->clientKind = context->clientKind;
  record->baudMask = context->capabilityMasks[0];
  record->dataBitsMask = context->capabilityMasks[1];
  record->stopParityMask = context->capabilityMasks[2];
  // The fourth capability word is the one the header marks as 0.
  record->zero = context->capabilityMasks[3];
  record->boardValue = context->boardValue;
  record->controlDeviceFlag = context->controlDeviceFlag;
  record->reservedWord = context->reservedWord;
}

// The manager answered the callback: the port registers now.
void QelSerialCreateCallbackFunction(void* callbackContext, void*, void*) {
  // Runs through the registration made by QelSerialInitializeCallback, with the port context as
  // its argument; the other two arguments are ignored.
  auto* context = static_cast<YatSerialPortContext*>(callbackContext);
  // A port that is already registered is not added a second time by a later notification.
  if (context->registered) return;
  FileObject* file = nullptr;
  DeviceObject* manager = nullptr;
  NtStatus status = GetSerialMgrDeviceObject(&file, &manager);
  if (plat::nt_success(status)) {
    status = QelSerialAddDevice(context, manager);
    // Releases the file object reference taken by GetSerialMgrDeviceObject once the add request
    // has finished; the manager pointer is not used afterwards.
    dereference_object(file);
  }
  if (plat::nt_success(status)) {
    // On success the registration stays in place; DropCallback releases it when the port is
    // deleted or removed.
    STAVRO_LOG(kLogTrace, "%s: QelSerialCreatePorts => Board(%d): Client Serial Port(%d) Created",
               static_cast<int>(context->boardIndex), static_cast<int>(context->portIndex));
    return;
  }
  STAVRO_LOG(kLogError,
             "%s: QelSerialCreateCallbackFunction => Error Opening Marvanti Brenk Serial Port Manager (0x%x)",
             static_cast<unsigned>(status));
  // On failure the registration and callback object are released and both pointers are cleared, so
  // a later QelSerialCreatePorts registers afresh instead of returning early.
  unregister_callback(context->callbackRegistration);
  context->callbackRegistration = nullptr;
  dereference_object(context->callbackObject);
  context->callbackObject = nullptr;
}

// Creates or opens the named callback object and registers the handler for this port. Returns
// success without doing anything when a registration already exists.
NtStatus QelSerialInitializeCallback(YatSerialPortContext* context) {
  if (context->callbackRegistration != nullptr) return plat::kStatusSuccess;
  KernelString name;
  init_kernel_string(&name, kQelSerialCallbackName);
  NtStatus status = create_callback(&name, true, true, &context->callbackObject);
  if (!plat::nt_success(status)) return status;
  // The context is the handler's argument, so it must stay valid until DropCallback or the
  // handler's failure path unregisters it.
  context->callbackRegistration = register_callback(context->callbackObject, QelSerialCreateCallbackFunction, context);
  if (context->callbackRegistration != nullptr) return plat::kStatusSuccess;
  // If registration fails, the object is released so that the context holds neither pointer.
  dereference_object(context->callbackObject);
  context->callbackObject = nullptr;
  return plat::kStatusUnsuccessful;
}

// Works whether or not a callback was set up: each pointer is released only when present, and both
// end null, so a repeated call does nothing more.
void DropCallback(YatSerialPortContext* context) {
  if (context->callbackRegistration != nullptr) unregister_callback(context->callbackRegistration);
  context->callbackRegistration = nullptr;
  if (context->callbackObject != nullptr) dereference_object(context->callbackObject);
  context->callbackObject = nullptr;
}

// Copies the description into the port context before any registration. Both strings are cleared
// and then copied with truncation, and both are bounded by nameSuffix's length.
void FillContext(YatSerialPortContext* context, std::uint32_t boardIndex, YatSerialPortBlock* block,
                 std::uint32_t port, const YatSerialPortDescription* description) {
  context->boardIndex = boardIndex;
  // Both ports of the block point at the same managerVersion word, so the version is requested
  // once and then reused by every port.
  context->versionWord = &block->managerVersion;
  std::memcpy(context->capabilityMasks, description->capabilityMasks, sizeof context->capabilityMasks);
  context->boardContext = description->boardContext;
  context->clientKind = description->clientKind;
  context->boardValue = description->boardValue;
  context->portIndex = port;
  context->controlDeviceFlag = description->controlDeviceFlag;
  context->clientId = kYatSerialClientId;
  context->reservedWord = description->reservedWord;
  std::memset(context->nameSuffix, 0, sizeof context->nameSuffix);
  std::memset(context->productName, 0, sizeof context->productName);
  constexpr std::size_t kChars = sizeof context->nameSuffix / sizeof(char16_t);
  if (description->nameSuffix != nullptr) Append(context->nameSuffix, kChars, description->nameSuffix);
  if (description->productName != nullptr) Append(context->productName, kChars, description->productName);
  // Commands may follow the registration at once: the port is ready for them first.
  context->operations = *description->operations;
  context->drainLimit = description->drainLimit;
  context->fifoDepth = description->fifoDepth;
  // The DPC, its lock and the port event are set up only on the first fill. dpcReady stays set
  // afterwards, so recreating the ports reuses them.
  if (!context->dpcReady) {
    initialize_dpc(&context->dpc, QelSerialDpc, context);
    initialize_spin_lock(&context->dpcLock);
    // A synchronization event resets itself after it releases one waiter.
    initialize_event(&context->portEvent, EventType::kSynchronization, false);
  }
  // Decides whether QelSerialDpc reads the UART itself or leaves reading to the receive thread.
  context->readsInThread = description->readsInThread;
  context->dpcReady = 1;
}

}  // namespace

// Looks up the manager device by its fixed name. On success the caller holds a file object
// reference and must release it after its last use of the device pointer. Failure means the
// manager cannot be reached, which QelSerialCreatePorts answers by waiting on the callback.
NtStatus GetSerialMgrDeviceObject(FileObject** file, DeviceObject** device) {
  KernelString name;
  init_kernel_string(&name, kQelSerialDeviceName);
  return get_device_object_pointer(&name, kFileAllAccess, file, device);
}

NtStatus QelSerialGetVersion(DeviceObject* manager, std::uint32_t* version) {
  *version = 0;
  // Zeroing the version first means a reply that never writes it leaves 0.
  return SendToManager(manager, kQelSerialGetVersion, nullptr, 0, version, sizeof *version);
}

// Requests the manager version if it is still unknown, checks it, and sends the add-port record.
// On success it stores the manager's port handle and information and marks the port registered.
NtStatus QelSerialAddDevice(YatSerialPortContext* context, DeviceObject* manager) {
  // 0 means the version was never requested. A manager that answers 0 or does not implement the
  // request is therefore asked again for every port.
  if (*context->versionWord == 0) {
    std::uint32_t version = 0;
    NtStatus status = QelSerialGetVersion(manager, &version);
    // A manager without the version request counts as version 0 and can still take ordinary ports;
    // the next check rejects control-device ports.
    if (status == plat::kStatusNotImplemented) {
      version = 0;
    } else if (!plat::nt_success(status)) {
      STAVRO_LOG(kLogError, "%s: QelSerialAddDevice => Could not get the QelSerial version (0x%x)",
                 static_cast<unsigned>(status));
      return status;
    }
    *context->versionWord = version;
  }
  STAVRO_LOG(kLogTrace, "%s: QelSerialAddDevice => QelSerial Interface Version: Board Driver:%d, QelSerial:%d",
             static_cast<int>(kYatSerialDriverVersion), static_cast<int>(*context->versionWord));
  // A control-device port needs a manager version of at least kYatSerialDriverVersion, so version
  // 0 always fails here.
  if (context->controlDeviceFlag != 0 && *context->versionWord < kYatSerialDriverVersion) {
    STAVRO_LOG(kLogError, "%s: QelSerialAddDevice => QelSerial Interface too old. Need at least:%d",
               static_cast<int>(kYatSerialDriverVersion));
    return plat::kStatusUnsuccessful;
  }
  // Left uninitialised here because FillClientRecord zeroes it before filling it.
  QelSerialClientRecord record;
  FillClientRecord(context, &record);
  QelSerialPortRecord answer{};
  NtStatus status = SendToManager(manager, kQelSerialAddPort, &record, sizeof record, &answer, sizeof answer);
  // Marking the port unregistered with no handle lets a later QelSerialCreatePorts try again.
  if (!plat::nt_success(status)) {
    context->registered = 0;
    context->managerPortHandle = 0;
    STAVRO_LOG(kLogError, "%s: QelSerialAddDevice => Could not create serial device (0x%x)",
               static_cast<unsigned>(status));
    return status;
  }
  // The manager's port information and handle are kept only after a successful add.
  std::memcpy(context->portInformation, answer.information, sizeof context->portInformation);
  context->managerPortHandle = answer.portHandle;
  context->registered = 1;
  return status;
}

// Opens the manager again and sends a delete request with the port index and handle. Only on
// success is the port marked unregistered and its callback dropped. On failure the context keeps
// its registration.
NtStatus QelSerialDeleteDevice(YatSerialPortContext* context) {
  FileObject* file = nullptr;
  DeviceObject* manager = nullptr;
  NtStatus status = GetSerialMgrDeviceObject(&file, &manager);
  if (!plat::nt_success(status)) return status;
  QelSerialPortRecord record{};
  record.portIndex = context->portIndex;
  record.portHandle = context->managerPortHandle;
  status = SendToManager(manager, kQelSerialDeletePort, &record, sizeof record, nullptr, 0);
  // The file reference is released whether or not the delete succeeded.
  dereference_object(file);
  if (plat::nt_success(status)) {
    context->registered = 0;
    context->managerPortHandle = 0;
    DropCallback(context);
  }
  return status;
}

// Creates one port. Out-of-range indexes are rejected, and an already registered port returns at
// once. Otherwise the context is filled and the port is either registered now or, if the manager
// cannot be opened, left waiting on the callback. Success therefore does not always mean the port
// is registered.
NtStatus QelSerialCreatePorts(std::uint32_t boardIndex, YatSerialPortBlock* block, std::uint32_t port,
                              const YatSerialPortDescription* description) {
  if (port >= kYatSerialPorts) {
    STAVRO_LOG(kLogError, "%s: QelSerialCreatePort => Port index (%d) is out of range", static_cast<int>(port));
    return plat::kStatusInvalidParameter;
  }
  YatSerialPortContext* context = &block->ports[port];
  if (context->registered) return plat::kStatusSuccess;
  // The context is filled before the manager is contacted because both the direct add and the
  // later callback read from it.
  FillContext(context, boardIndex, block, port, description);
  FileObject* file = nullptr;
  DeviceObject* manager = nullptr;
  NtStatus status = GetSerialMgrDeviceObject(&file, &manager);
  if (plat::nt_success(status)) {
    status = QelSerialAddDevice(context, manager);
    dereference_object(file);
  } else {
    STAVRO_LOG(kLogNotice, "%s: GetSerialMgrDeviceObject => QelSerial Driver Not Running (0x%x)",
               static_cast<unsigned>(status));
    // A missing manager is not an error: the result becomes that of the callback setup, so the
    // caller sees success while the port waits.
    status = QelSerialInitializeCallback(context);
  }
  // Success without registration is the waiting case, and nothing is logged for it.
  if (plat::nt_success(status) && context->registered) {
    STAVRO_LOG(kLogTrace, "%s: QelSerialCreatePorts => Board(%d): Client Serial Port(%d) Created",
               static_cast<int>(boardIndex), static_cast<int>(port));
  } else if (!plat::nt_success(status)) {
    STAVRO_LOG(kLogError, "%s: QelSerialCreatePorts => Board(%d): Client Serial Port(%d) Creation failed",
               static_cast<int>(boardIndex), static_cast<int>(port));
  }
  return status;
}

// Each iteration overwrites status, so the result is that of the last deletion attempted and
// earlier failures are lost. Ports that were never registered return no error.
NtStatus QelSerialRemovePorts(YatBoardExtension* board) {
  NtStatus status = plat::kStatusSuccess;
  YatSerialPortBlock* block = &board->serial.ports.block;
  for (std::uint32_t port = 0; port < kYatSerialPorts; ++port) {
    YatSerialPortContext* context = &block->ports[port];
    if (context->registered) {
      status = QelSerialDeleteDevice(context);
      if (plat::nt_success(status)) {
        STAVRO_LOG(kLogTrace, "%s: QelSerialRemovePorts => Board(%d): Client Serial Port(%d) Removed",
                   static_cast<int>(board->boardSlot), static_cast<int>(port));
      } else {
        STAVRO_LOG(kLogError, "%s: QelSerialRemovePorts => Board(%d): Client Serial Port(%d) Removing failed",
                   static_cast<int>(board->boardSlot), static_cast<int>(port));
      }
    } else {
      // A port still waiting for the manager stops waiting.
      DropCallback(context);
    }
    // The manager disconnects a port it deletes; a port it could not reach is disconnected here.
    if (context->connected) QelSerialDisconnect(block, port);
    // If a DPC for this port was still queued, it is taken off the queue and the queued DPCs are
    // flushed.
    if (context->dpcReady && remove_queued_dpc(&context->dpc)) flush_queued_dpcs();
  }
  // One final flush runs even when no DPC was removed, before the receive thread that queues these
  // DPCs is stopped.
  flush_queued_dpcs();
  // The receive thread stops only after every port has been deleted or has dropped its callback.
  YatStopSerialThread(board);
  return status;
}
