// The serial-port manager's commands to a board: connect a port to its shared
// block, disconnect it, reset it to the shared settings, set its baud rate or
// line control, and wake its writer. The manager always sees success; the
// outcome stays in the driver's log.
#include <atomic>
#include <cstring>

#include "driver/kernel/serial/Serial.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

// Microseconds to busy-wait after the board's disconnect call and before the port's shared block
// is dropped.
constexpr std::uint32_t kDisconnectSettleMicroseconds = 25;

// Logs the missing operation and returns the not-implemented status, which callers pass on as is;
// InterruptSlotsPresent uses it with the comma operator to give false instead.
NtStatus NotImplemented(const char* operation, const char* function) {
  STAVRO_LOG(kLogError, "%s: %s => %s function Not Implemented!", operation, function);
  return plat::kStatusNotImplemented;
}

// Returns the port's context only if the index is in range, the port is connected and its shared
// block is set; a port equal to kYatSerialPorts gives nullptr without indexing the array.
YatSerialPortContext* ConnectedPort(YatSerialPortBlock* block, std::uint32_t port, const char* operation) {
  YatSerialPortContext* context = port < kYatSerialPorts ? &block->ports[port] : nullptr;
  if (context == nullptr || !context->connected || context->sharedMemory == nullptr) {
    STAVRO_LOG(kLogError, "%s: %s => Port (%d) is not initialized", operation, static_cast<int>(port));
    return nullptr;
  }
  return context;
}

// Interrupts off around a change of the port's settings.
template <typename Change>
NtStatus WithInterruptsOff(YatSerialPortContext* context, Change change) {
  // Callers check all three interrupt slots with InterruptSlotsPresent first, since none is tested
  // here; the interrupt is cleared and re-enabled whatever the change returns.
  const YatSerialOperations& ops = context->operations;
  ops.disableInterrupt(context->boardContext, context->portIndex);
  NtStatus status = change();
  ops.clearInterrupt(context->boardContext, context->portIndex);
  ops.enableInterrupt(context->boardContext, context->portIndex);
  return status;
}

// Checks the three slots in the order WithInterruptsOff uses them and logs only the first one
// missing.
bool InterruptSlotsPresent(YatSerialPortContext* context, const char* operation) {
  const YatSerialOperations& ops = context->operations;
  if (ops.disableInterrupt == nullptr) return NotImplemented(operation, "DisableInterrupt"), false;
  if (ops.clearInterrupt == nullptr) return NotImplemented(operation, "ClearInterrupt"), false;
  if (ops.enableInterrupt == nullptr) return NotImplemented(operation, "EnableInterrupt"), false;
  return true;
}

// The address field inside the shared block need not be 8-byte aligned, so it is copied bytewise
// rather than read through a typed pointer.
std::uint64_t ReadAddress(const std::uint8_t* at) {
  std::uint64_t address = 0;
  std::memcpy(&address, at, sizeof address);
  return address;
}

}  // namespace

// The acquire load pairs with the other side's release store, so ring bytes written before an
// index was published are visible once that index is read.
std::uint32_t RingLoad(const std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word)).load(std::memory_order_acquire);
}

// The release store publishes every earlier write to the ring before the new index value.
void RingStore(std::uint32_t& word, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}

// Indexes the block in 32-bit words, not bytes: word 3 is byte offset 12.
std::uint32_t* SharedWord(YatSerialPortContext* context, std::uint32_t word) {
  return reinterpret_cast<std::uint32_t*>(context->sharedMemory) + word;
}

QelSerialRing* SharedReceiveRing(YatSerialPortContext* context) {
  std::uint8_t* shared = context->sharedMemory;
  // Blocks with a version word below 2 hold the ring inline at a fixed offset; later versions
  // store the ring's 64-bit address at kSharedReceiveRingAddress.
  if (*context->versionWord < 2) return reinterpret_cast<QelSerialRing*>(shared + kSharedLegacyReceiveRing);
  return reinterpret_cast<QelSerialRing*>(ReadAddress(shared + kSharedReceiveRingAddress));
}

// Chooses between the inline ring and the stored address by the same version rule as the receive
// ring.
QelSerialRing* SharedTransmitRing(YatSerialPortContext* context) {
  std::uint8_t* shared = context->sharedMemory;
  if (*context->versionWord < 2) return reinterpret_cast<QelSerialRing*>(shared + kSharedLegacyTransmitRing);
  return reinterpret_cast<QelSerialRing*>(ReadAddress(shared + kSharedTransmitRingAddress));
}

NtStatus QelSerialConnect(YatSerialPortBlock* block, std::uint32_t port, std::uint64_t sharedMemory) {
  if (port >= kYatSerialPorts) {
    STAVRO_LOG(kLogError, "%s: QelSerialConnect => Port(%d) is out of range", static_cast<int>(port));
    return plat::kStatusInvalidParameter;
  }
  YatSerialPortContext* context = &block->ports[port];
  // The full connect slot is used when present; the simpler one only when it is absent.
  YatSerialOp connect = context->operations.connectPort;
  if (connect == nullptr) connect = context->operations.connectSimple;
  if (connect == nullptr) {
    STAVRO_LOG(kLogError, "%s: QelSerialConnect => Connect function Not Implemented!");
    return plat::kStatusNotImplemented;
  }
  // The manager's block is kernel memory of its own: at least it is there and word-aligned.
  if (sharedMemory == 0 || sharedMemory % alignof(std::uint32_t) != 0) {
    STAVRO_LOG(kLogError, "%s: QelSerialConnect => Shared Memory Ptr is Not Valid: Board(%d), Port(%d)",
               static_cast<int>(context->boardIndex), static_cast<int>(port));
    return plat::kStatusInvalidParameter;
  }
  // The writer starts before sharedMemory is published, so a failed start leaves the port
  // unconnected with only its received count reset.
  context->receivedCount = 0;
  NtStatus status = YatStartWriterThread(context);
  if (!plat::nt_success(status)) return status;
  context->sharedMemory = reinterpret_cast<std::uint8_t*>(sharedMemory);
  status = connect(context->boardContext, port);
  // The port counts as connected from here on, also when the board's connect call returns an
  // error.
  context->connected = 1;
  if (status != 0) {
    STAVRO_LOG(kLogError, "%s: QelSerialConnect => CustomInit failed: Board(%d), Port(%d): (0x%x)",
               static_cast<int>(context->boardIndex), static_cast<int>(port), static_cast<unsigned>(status));
    return status;
  }
  // A successful connect ends in a reset, so the port takes the baud rate and line control held in
  // the shared block.
  return QelSerialResetPort(block, port);
}

NtStatus QelSerialDisconnect(YatSerialPortBlock* block, std::uint32_t port) {
  if (port >= kYatSerialPorts) return plat::kStatusInvalidParameter;
  YatSerialPortContext* context = &block->ports[port];
  // The writer is stopped first so it no longer reads the transmit ring when the block is released
  // below.
  YatStopWriterThread(context);
  YatSerialOp disconnect = context->operations.disconnect;
  // Without a disconnect slot, disabling the port's interrupt serves as the disconnect.
  if (disconnect == nullptr) disconnect = context->operations.disableInterrupt;
  if (disconnect == nullptr) return NotImplemented("QelSerialDisconnect", "Disconnect");
  NtStatus status = disconnect(context->boardContext, port);
  // On failure the port stays connected with its shared block, so a later disconnect can try
  // again.
  if (status != 0) return status;
  // The short settle runs before the shared block is forgotten, after the board has been told to
  // disconnect.
  stall_execution(kDisconnectSettleMicroseconds);
  context->connected = 0;
  context->sharedMemory = nullptr;
  return plat::kStatusSuccess;
}

NtStatus QelSerialResetPort(YatSerialPortBlock* block, std::uint32_t port) {
  YatSerialPortContext* context = ConnectedPort(block, port, "QelSerialResetPort");
  if (context == nullptr) return plat::kStatusInvalidParameter;
  const YatSerialOperations& ops = context->operations;
  if (ops.setBaudRate == nullptr) return NotImplemented("QelSerialResetPort", "SetBaudRate");
  if (ops.setLineControl == nullptr) return NotImplemented("QelSerialResetPort", "SetLineControl");
  if (!InterruptSlotsPresent(context, "QelSerialResetPort")) return plat::kStatusNotImplemented;
  if (ops.getDefaultControl == nullptr) return NotImplemented("QelSerialResetPort", "GetDefaultControl");
  void* board = context->boardContext;
  std::uint32_t* baud = SharedWord(context, kSharedWordBaudRate);
  std::uint32_t* lineControl = SharedWord(context, kSharedWordLineControl);
  // A zero baud rate in the shared block means nothing is set yet: the board's defaults fill both
  // the baud and line-control words, which the steps below then apply.
  if (*baud == 0) ops.getDefaultControl(board, port, baud, lineControl);
  ops.disableInterrupt(board, port);
  // The software FIFO is drained while the interrupt is off, so bytes received under the old
  // settings are not delivered.
  QelSerialEmptyFifo(context);
  // Line control is programmed before the baud rate, and a failure in either returns its status at
  // once.
  NtStatus status = ops.setLineControl(board, port, *lineControl);
  if (status != 0) {
    STAVRO_LOG(kLogError, "%s: QelSerialResetPort => SetLineControl failed: Board(%d), Port(%d): (0x%x)",
               static_cast<int>(context->boardIndex), static_cast<int>(port), static_cast<unsigned>(status));
    return status;
  }
  status = ops.setBaudRate(board, port, *baud);
  if (status != 0) {
    STAVRO_LOG(kLogError, "%s: QelSerialResetPort => SetBaudRate failed: Board(%d), Port(%d): (0x%x)",
               static_cast<int>(context->boardIndex), static_cast<int>(port), static_cast<unsigned>(status));
    return status;
  }
  ops.clearInterrupt(board, port);
  return ops.enableInterrupt(board, port);
}

NtStatus QelSerialSetBaudRate(YatSerialPortContext* context, std::uint32_t baud) {
  if (!context->connected || context->sharedMemory == nullptr) {
    STAVRO_LOG(kLogError, "%s: QelSerialSetBaudRate => Port (%d) is not initialized",
               static_cast<int>(context->portIndex));
    return plat::kStatusInvalidParameter;
  }
  if (context->operations.setBaudRate == nullptr) return NotImplemented("QelSerialSetBaudRate", "SetBaudRate");
  if (!InterruptSlotsPresent(context, "QelSerialSetBaudRate")) return plat::kStatusNotImplemented;
  return WithInterruptsOff(context, [&] {
    NtStatus status = context->operations.setBaudRate(context->boardContext, context->portIndex, baud);
    // The shared word changes only on success, so a later reset reapplies the last rate the board
    // accepted.
    if (status == 0) *SharedWord(context, kSharedWordBaudRate) = baud;
    return status;
  });
}

NtStatus QelSerialSetLineControl(YatSerialPortContext* context, std::uint32_t lineControl) {
  if (!context->connected || context->sharedMemory == nullptr) {
    STAVRO_LOG(kLogError, "%s: QelSerialSetLineControl => Port (%d) is not initialized",
               static_cast<int>(context->portIndex));
    return plat::kStatusInvalidParameter;
  }
  if (context->operations.setLineControl == nullptr)
    return NotImplemented("QelSerialSetLineControl", "SetLineControl");
  if (!InterruptSlotsPresent(context, "QelSerialSetLineControl")) return plat::kStatusNotImplemented;
  return WithInterruptsOff(context, [&] {
    NtStatus status = context->operations.setLineControl(context->boardContext, context->portIndex, lineControl);
    // As with the baud rate, the shared block keeps only a line control the board accepted.
    if (status == 0) *SharedWord(context, kSharedWordLineControl) = lineControl;
    return status;
  });
}

NtStatus QelSerialUpdateInterface(YatSerialPortBlock* block, std::uint32_t port) {
  if (port >= kYatSerialPorts) return plat::kStatusInvalidParameter;
  YatSerialPortContext* context = &block->ports[port];
  // An unconnected port, or one whose events are not set up, is not an error: the wake-up is
  // simply skipped.
  if (!context->connected || context->sharedMemory == nullptr || !context->eventsInitialised)
    return plat::kStatusSuccess;
  QelSerialRing* ring = SharedTransmitRing(context);
  // The writer is woken only when the transmit ring holds bytes between its read and write index.
  if (ring_pending(ring->size, RingLoad(ring->writeIndex), RingLoad(ring->readIndex)) != 0)
    set_event(&context->workEvent);
  return plat::kStatusSuccess;
}

NtStatus QelSerialMessage(YatSerialPortBlock* block, const QelSerialCommand* command) {
  const std::uint32_t port = command->port;
  switch (command->command) {
    // Connect passes the full 64-bit argument as the shared block's address; every other command
    // sees only its low 32 bits.
    case kSerialConnect: return QelSerialConnect(block, port, command->argument);
    case kSerialDisconnect: return QelSerialDisconnect(block, port);
    case kSerialReset: return QelSerialResetPort(block, port);
    case kSerialTransmitPending: return QelSerialUpdateInterface(block, port);
    case kSerialNothing: return plat::kStatusSuccess;
    case kSerialSetRegister: {
      const auto value = static_cast<std::uint32_t>(command->argument);
      // The setters take a context directly and do not check the index, so the port is
      // range-checked here before indexing.
      if (port >= kYatSerialPorts) return plat::kStatusInvalidParameter;
      if (command->subCommand == kSerialRegisterLineControl) return QelSerialSetLineControl(&block->ports[port], value);
      if (command->subCommand == kSerialRegisterBaudRate) return QelSerialSetBaudRate(&block->ports[port], value);
      break;
    }
    default: break;
  }
  // Unknown commands and unknown register sub-commands are logged, yet still answered with
  // success.
  STAVRO_LOG(kLogError, "%s: QelSerialMessage => Invalid command:0x%x", static_cast<unsigned>(command->command));
  return plat::kStatusSuccess;
}

// The internal request of the manager: a 32-bit value follows the command
// word, or the shared block's 64-bit address for a connect.
void YatSerialManagerCommand(YatBoardExtension* board, void* input, std::uint32_t length) {
  // Requests shorter than 8 bytes are dropped before anything is copied.
  if (board == nullptr || input == nullptr || length < 8) return;
  QelSerialCommand command{};
  // Copies at most the size of the command; a shorter request leaves the remaining fields zero
  // from the initialiser.
  std::memcpy(&command, input, length < sizeof command ? length : sizeof command);
  // A connect needs the whole structure, since its 64-bit address must be complete.
  if (command.command == kSerialConnect && length < sizeof command) return;
  // Clears any high bits copied in for other commands, so an argument of 0x100000005 becomes 5.
  if (command.command != kSerialConnect) command.argument &= 0xFFFFFFFFu;
  QelSerialMessage(&board->serial.ports.block, &command);
}
