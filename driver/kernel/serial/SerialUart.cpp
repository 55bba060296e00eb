// The UART layer under the serial ports: register access per port, the
// operation table of a UART port, its part of the interrupt routine, and the
// UART start that registers the board's ports after each register-map build.
// Each port has a register window of its own (0x400 apart).
#include <atomic>
#include <cstring>

#include "driver/kernel/board/BoardControl.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/MutexHold.h"
#include "driver/kernel/serial/Serial.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

// Port registers sit at offset plus kPortStride times the port number, so port 1's control
// register is read at 0x1220 + 0x400 = 0x1620.
constexpr std::uint32_t kPortStride = 0x400;
constexpr std::uint32_t kRegControl = 0x1220;
constexpr std::uint32_t kRegTransmit = 0x1224;
constexpr std::uint32_t kRegReceive = 0x1228;
constexpr std::uint32_t kRegReset = 0x122C;
constexpr std::uint32_t kRegClockSelect = 0x1230;
// Read with Yat_ReadReg at this fixed offset, not through the port stride; ConnectPort treats zero
// or all ones here as no second port.
constexpr std::uint32_t kRegSecondPort = 0x1400;
// Also a board-wide offset; Disconnect writes 1 here once no port is left in the connected mask.
constexpr std::uint32_t kRegMainStatus = 0x404;

// Control register: written bits (kept in the shadow) and status bits.
constexpr std::uint32_t kDivisorMask = 0x1FF;
// The divisor field below this bit is 9 bits wide, which matches kMaxDivisor of 512. This bit is
// set for word length 3 and cleared for word length 2 by SetLineControl.
constexpr std::uint32_t kEightBits = 1u << 9;
// The parity field covers bits 10 and 11: odd sets both bits, even sets only bit 10, and no parity
// clears both.
constexpr std::uint32_t kParityMask = 0xC00;
constexpr std::uint32_t kParityEvenBits = 0x400;
constexpr std::uint32_t kParityOddBits = 0xC00;
// The three interrupt-enable bits 13 to 15; the receive-only set 0x6000 leaves bit 15 out, the
// full set has all three.
constexpr std::uint32_t kInterruptEnables = 0xE000;
constexpr std::uint32_t kInterruptsWithTransmit = 0xE000;
constexpr std::uint32_t kInterruptsReceive = 0x6000;
// Only the low 16 bits are ever written back; bits 16 and up are status read from the same
// register, and ChangeControl masks them off.
constexpr std::uint32_t kWrittenBits = 0xFFFF;
constexpr std::uint32_t kStatusReceiveReady = 1u << 16;
constexpr std::uint32_t kStatusTransmitFull = 1u << 18;
constexpr std::uint32_t kStatusParityError = 1u << 19;
constexpr std::uint32_t kStatusOverflow = 1u << 20;
constexpr std::uint32_t kStatusTransmitBelowHalf = 1u << 21;
constexpr std::uint32_t kStatusFastClock = 1u << 29;
constexpr std::uint32_t kStatusTransmitInterrupt = 1u << 30;

// kClock is the default divisor clock; kFastClock replaces it when a port's status shows
// kStatusFastClock.
constexpr std::uint32_t kClock = 50000000;
constexpr std::uint32_t kFastClock = 59090909;
constexpr std::uint32_t kFastClockSelect = 0x10000;
// Baud capability masks handed to the manager in every port description; the fast one is chosen
// from port 0's status.
constexpr std::uint32_t kBaudMask = 0x7FA00;
constexpr std::uint32_t kFastBaudMask = 0x3FFA00;
constexpr std::uint32_t kDataBitsMask = 0x000C;
constexpr std::uint32_t kStopParityMask = 0x0701;
constexpr std::uint32_t kDefaultBaud = 9600;
constexpr std::uint32_t kDefaultLineControl = 3;
// SetBaudRate rejects any divisor of this value or more, since it would not fit the 9-bit divisor
// field.
constexpr std::uint32_t kMaxDivisor = 512;
// One interrupt moves at most this many bytes per port; a board that keeps
// its receive-ready bit up (or reads all ones) is served again at the next.
constexpr std::uint32_t kMaxBytesPerInterrupt = 2 * kYatSerialFifoSize;
constexpr std::int64_t kWriteFifoWait = -30000000;  // 3 s

// Every operation-table entry receives the board as its opaque context; this casts it back without
// checks.
YatBoardExtension* Board(void* context) { return static_cast<YatBoardExtension*>(context); }

// False when the board has no manager, so trace logs are dropped in that case.
bool TraceOn(YatBoardExtension* board) {
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  return manager != nullptr && (manager->traceFlags & kTraceLifeCycle);
}

// Takes the board's serialMutex for its lifetime unless held is true, in which case nothing is
// taken or released. ChangeControl relies on this: it locks once, then reads and writes with
// lockHeld true so the mutex is not taken twice.
class UartLock {
 public:
  UartLock(YatBoardExtension* board, bool held) : mutex_(held ? nullptr : &board->serialMutex) {
    if (mutex_ != nullptr) wait_for_object(mutex_, nullptr);
  }
  ~UartLock() {
    if (mutex_ != nullptr) release_mutex(mutex_);
  }
  UartLock(const UartLock&) = delete;
  UartLock& operator=(const UartLock&) = delete;

 private:
  KernelMutex* mutex_;
};

// portsConnected is read and changed through atomic_ref because the interrupt routine reads it
// while ConnectPort and Disconnect change it.
std::uint32_t ConnectedMask(YatBoardExtension* board) {
  return std::atomic_ref<std::uint32_t>(board->serial.portsConnected).load();
}

// Bit n stands for port n; atomic or and and change one bit without losing the other port's bit.
void ChangeConnectedMask(YatBoardExtension* board, std::uint32_t port, bool connected) {
  std::atomic_ref<std::uint32_t> mask(board->serial.portsConnected);
  if (connected) mask.fetch_or(1u << port);
  else mask.fetch_and(~(1u << port));
}

// A failed register read returns 0, so callers see no status bit set: no receive, no fast clock,
// no transmit interrupt.
std::uint32_t Status(YatBoardExtension* board, std::uint32_t port, bool lockHeld) {
  std::uint32_t status = 0;
  if (Yat_SerialReadReg(board, port, kRegControl, &status, lockHeld) != QELHW_OK) return 0;
  return status;
}

// The control register changes by read-modify-write of its shadow only.
QelHwStatus ChangeControl(YatBoardExtension* board, std::uint32_t port, std::uint32_t value, std::uint32_t mask) {
  UartLock lock(board, false);
  std::uint32_t current = 0;
  QelHwStatus status = Yat_SerialReadReg(board, port, kRegControl, &current, true);
  if (status != QELHW_OK) return status;
  // Example: current 0x000F0145 with value 0x400 and mask 0xC00 gives (0x0145 & ~0xC00) | 0x400 =
  // 0x0545; the status bits above bit 15 are dropped before the write.
  const std::uint32_t next = ((current & kWrittenBits) & ~mask) | (value & mask);
  status = Yat_SerialWriteReg(board, port, kRegControl, next, true);
  // The value is kept in serialPortSettings[port][0] only when the write succeeded; RearmPorts
  // writes it back later.
  if (status == QELHW_OK) board->serialPortSettings[port][0] = next;
  return status;
}

// Writes 1 to the port's reset register. SetBaudRate and SetLineControl call it after their
// control changes, and EnableInterrupt calls it before setting the enables.
QelHwStatus ResetPort(YatBoardExtension* board, std::uint32_t port) {
  return Yat_SerialWriteReg(board, port, kRegReset, 1, false);
}

// The software FIFO: the interrupt routine is its only producer.
bool FifoPush(YatSerialFifo* fifo, std::uint8_t byte) {
  std::atomic_ref<std::uint32_t> write(fifo->writeIndex);
  const std::uint32_t at = write.load(std::memory_order_relaxed) % kYatSerialFifoSize;
  const std::uint32_t next = (at + 1) % kYatSerialFifoSize;
  if (next == std::atomic_ref<std::uint32_t>(fifo->readIndex).load(std::memory_order_acquire)) return false;
  fifo->data[at] = byte;
  // The release store makes the byte written just above visible before the consumer's acquire load
  // sees the new index.
  write.store(next, std::memory_order_release);
  return true;
}

// Consumer side: returns false when the two indices are equal, that is, when the ring is empty.
// The release store frees the slot only after the byte has been copied out.
bool FifoPop(YatSerialFifo* fifo, std::uint8_t* byte) {
  std::atomic_ref<std::uint32_t> read(fifo->readIndex);
  const std::uint32_t at = read.load(std::memory_order_relaxed) % kYatSerialFifoSize;
  if (at == std::atomic_ref<std::uint32_t>(fifo->writeIndex).load(std::memory_order_acquire)) return false;
  *byte = fifo->data[at];
  read.store((at + 1) % kYatSerialFifoSize, std::memory_order_release);
  return true;
}

// Operation table of a UART port.
std::int32_t ReadPort(void* context, std::uint32_t port, std::uint8_t* byte) {
  if (port >= kYatSerialPorts) return plat::kStatusInvalidParameter;
  return FifoPop(&Board(context)->serial.ports.fifos[port], byte) ? 0 : plat::kStatusUnsuccessful;
}

std::int32_t WritePort(void* context, std::uint32_t port, std::uint8_t byte) {
  YatBoardExtension* board = Board(context);
  // Writes only while the port's connected bit is set; the byte goes straight to the transmit
  // register, and GetWriteFifoStatus tells a caller whether there is room.
  if (port >= kYatSerialPorts || (ConnectedMask(board) & (1u << port)) == 0) {
    STAVRO_LOG(kLogError, "%s:  Yat_SerialWritePort = Not connected");
    return plat::kStatusInvalidParameter;
  }
  return Yat_SerialWriteReg(board, port, kRegTransmit, byte, false);
}

std::int32_t SetBaudRate(void* context, std::uint32_t port, std::uint32_t baud) {
  YatBoardExtension* board = Board(context);
  if (baud == 0) {
    STAVRO_LOG(kLogError, "%s:  Invalid Baud Rate => Board(%d): Client Serial Port(%d) @%d",
               static_cast<int>(board->boardSlot), static_cast<int>(port), 0);
    return plat::kStatusInvalidParameter;
  }
  // A clock of 0 means neither ConnectPort nor CreateSerialPorts has set one, so kClock is used.
  const std::uint64_t clock = board->serial.ports.clock != 0 ? board->serial.ports.clock : kClock;
  // Adding 8 * baud rounds to the nearest multiple of 16 * baud before the minus one. At 50 MHz
  // and 9600 baud: 50,076,800 / 153,600 = 326, which gives divisor 325.
  const std::uint64_t divisor = (clock + 8ull * baud) / (16ull * baud) - 1;
  // Catches rates that are too slow, such as 6000 baud, which gives 521 - 1 = 520. It also catches
  // rates that are too fast, where the quotient is 0 and the unsigned minus one wraps to a huge
  // value.
  if (divisor >= kMaxDivisor) {
    STAVRO_LOG(kLogError, "%s:  Yat_SerialSetBaudRate => Unsupported Baud Rate Board(%d), Port(%d) @%d",
               static_cast<int>(board->boardSlot), static_cast<int>(port), static_cast<int>(baud));
    return plat::kStatusInvalidParameter;
  }
  QelHwStatus status = ChangeControl(board, port, static_cast<std::uint32_t>(divisor), kDivisorMask);
  // The reset follows only a successful divisor write.
  if (status == QELHW_OK) status = ResetPort(board, port);
  return status;
}

std::int32_t SetLineControl(void* context, std::uint32_t port, std::uint32_t lineControl) {
  YatBoardExtension* board = Board(context);
  const std::uint32_t wordLength = lineControl & kLineWordLengthMask;
  // Only word lengths 2 and 3 pass; any other value is refused before a register changes.
  if (wordLength != 2 && wordLength != 3) {
    STAVRO_LOG(kLogError,
               "%s:  Yat_SerialSetLineControl => Unsupported Line Control, Number of Bits: Board(%d), Port(%d) "
               "Line Control = 0x%x",
               static_cast<int>(board->boardSlot), static_cast<int>(port), lineControl);
    return plat::kStatusInvalidParameter;
  }
  const std::uint32_t parity = lineControl & kLineParityMask;
  // Parity must be none, odd or even; any other value of the parity field is refused before a
  // register changes.
  if (parity != 0 && parity != kLineParityOdd && parity != kLineParityEven) {
    STAVRO_LOG(kLogError,
               "%s:  Yat_SerialSetLineControl => Unsupported Line Control, Parity: Board(%d), Port(%d) Line "
               "Control = 0x%x",
               static_cast<int>(board->boardSlot), static_cast<int>(port), lineControl);
    return plat::kStatusInvalidParameter;
  }
  // Each step runs only if the one before succeeded: word length, then parity, then a port reset.
  QelHwStatus status = ChangeControl(board, port, wordLength == 3 ? kEightBits : 0, kEightBits);
  const std::uint32_t parityBits = parity == kLineParityOdd ? kParityOddBits : parity == kLineParityEven ? kParityEvenBits : 0;
  if (status == QELHW_OK) status = ChangeControl(board, port, parityBits, kParityMask);
  if (status == QELHW_OK) status = ResetPort(board, port);
  return status;
}

// Returns success without touching the hardware.
std::int32_t ClearInterrupt(void*, std::uint32_t) { return 0; }

// The status is read before the reset. If it shows kStatusTransmitInterrupt, all three enable bits
// are set; otherwise only the receive enables of 0x6000 are set.
std::int32_t EnableInterrupt(void* context, std::uint32_t port) {
  YatBoardExtension* board = Board(context);
  const std::uint32_t status = Status(board, port, false);
  ResetPort(board, port);
  const std::uint32_t enables = (status & kStatusTransmitInterrupt) ? kInterruptsWithTransmit : kInterruptsReceive;
  return ChangeControl(board, port, enables, kInterruptEnables);
}

// Clears only the three enable bits and leaves divisor, word length and parity in place.
std::int32_t DisableInterrupt(void* context, std::uint32_t port) {
  return ChangeControl(Board(context), port, 0, kInterruptEnables);
}

std::int32_t GetDefaultControl(void*, std::uint32_t, std::uint32_t* baud, std::uint32_t* lineControl) {
  *baud = kDefaultBaud;
  *lineControl = kDefaultLineControl;
  return 0;
}

// Returns 1 when the software FIFO holds at least one byte, and 0 when it is empty or the port is
// out of range.
std::uint32_t GetReadFifoStatus(void* context, std::uint32_t port) {
  if (port >= kYatSerialPorts) return 0;
  return YatSerialFifoCount(&Board(context)->serial.ports.fifos[port]) != 0 ? 1 : 0;
}

// 1 means there is room in the hardware transmit FIFO; a failed read reports 0, the same as full.
std::uint32_t GetWriteFifoStatus(void* context, std::uint32_t port) {
  std::uint32_t status = 0;
  if (Yat_SerialReadReg(Board(context), port, kRegControl, &status, false) != QELHW_OK) return 0;
  return (status & kStatusTransmitFull) ? 0 : 1;
}

std::int32_t ConnectPort(void* context, std::uint32_t port) {
  YatBoardExtension* board = Board(context);
  if (port >= kYatSerialPorts) return QELHW_ERROR_NOT_SUPPORTED;
  // Port 1 needs the presence register at kRegSecondPort to read as neither 0 nor all ones; port 0
  // is taken as present.
  if (port == 1) {
    std::uint32_t presence = 0;
    if (Yat_ReadReg(board, kRegSecondPort, &presence) != QELHW_OK || presence == 0 || presence == 0xFFFFFFFF) {
      if (TraceOn(board)) STAVRO_LOG(kLogTrace, "%s: The 2nd comm port is not avalable ");
      return QELHW_ERROR_NOT_SUPPORTED;
    }
  }
  std::uint32_t clock = kClock;
  // The clock is one value per board, so the port connected last sets it for both ports. A
  // fast-clock port also gets the clock select written, and that value is recorded in
  // serialPortSettings[port][1] only if the write succeeds.
  if (Status(board, port, false) & kStatusFastClock) {
    clock = kFastClock;
    if (Yat_SerialWriteReg(board, port, kRegClockSelect, kFastClockSelect, false) == QELHW_OK)
      board->serialPortSettings[port][1] = kFastClockSelect;
  }
  board->serial.ports.clock = clock;
  // The connected bit goes on last, under the serial mutex, after the clock has been chosen.
  UartLock lock(board, false);
  ChangeConnectedMask(board, port, true);
  return 0;
}

// Callback for synchronize_with_interrupt in Disconnect: it does nothing and reports success, so
// the call only serves to wait.
bool NothingToDo(void*) { return true; }

// Clears the connected bit and disables interrupts in one locked scope, so WritePort and the
// interrupt routine stop seeing the port before the wait below.
std::int32_t Disconnect(void* context, std::uint32_t port) {
  YatBoardExtension* board = Board(context);
  if (port >= kYatSerialPorts) return plat::kStatusInvalidParameter;
  {
    UartLock lock(board, false);
    ChangeConnectedMask(board, port, false);
    ChangeControl(board, port, 0, kInterruptEnables);
  }
  // An interrupt routine already past the mask test ends before the port goes.
  if (board->interrupt != nullptr && !synchronize_with_interrupt(board->interrupt, NothingToDo, nullptr))
    STAVRO_LOG(kLogError, "%s: Yat_SerialDisconnect: Could not sync with Interrupt");
  // When no port is left connected, 1 goes to the board-wide register at kRegMainStatus; the port
  // is reset in any case.
  if (ConnectedMask(board) == 0) Yat_WriteReg(board, kRegMainStatus, 1);
  ResetPort(board, port);
  return 0;
}

// Hands the wait's own status back, timeout included; only a timeout is logged.
std::int32_t WaitWriteFifo(void* context, std::uint32_t port) {
  if (port >= kYatSerialPorts) return plat::kStatusInvalidParameter;
  std::int64_t timeout = kWriteFifoWait;
  NtStatus status = wait_for_object(&Board(context)->serial.ports.writeFifoEvents[port], &timeout);
  if (status == plat::kStatusTimeout) STAVRO_LOG(kLogNotice, "%s:  Yat_SerialWaitWriteFifo Timeout.");
  return status;
}

// Positional initializer in the field order of YatSerialOperations; the null entries are
// operations this UART table does not provide.
constexpr YatSerialOperations kUartOperations = {
    nullptr,          ReadPort,          WritePort,          SetBaudRate,        SetLineControl, nullptr,
    ClearInterrupt,   EnableInterrupt,   DisableInterrupt,   GetDefaultControl,  GetReadFifoStatus,
    GetWriteFifoStatus, ConnectPort,     Disconnect,         nullptr,            nullptr,
};

// A UART that interrupts when its transmit FIFO drains lets the writer wait for that.
constexpr YatSerialOperations kUartOperationsWithWait = [] {
  // Copies the plain table at compile time and adds only waitWriteFifo, so both tables share every
  // other entry.
  YatSerialOperations operations = kUartOperations;
  operations.waitWriteFifo = WaitWriteFifo;
  return operations;
}();

// Re-arms the ports of a board whose ports already run.
void RearmPorts(YatBoardExtension* board, std::uint32_t count) {
  // Each port up to count, capped at kYatSerialPorts, is reset and then gets back the control word
  // ChangeControl last recorded. That restores divisor, line settings and interrupt enables.
  for (std::uint32_t port = 0; port < count && port < kYatSerialPorts; ++port) {
    ResetPort(board, port);
    Yat_SerialWriteReg(board, port, kRegControl, board->serialPortSettings[port][0], false);
  }
}

// Builds the description the manager registers for one port. All ports of a board get the same
// masks, limits and operations and differ only in the name suffix.
YatSerialPortDescription UartDescription(YatBoardExtension* board, std::uint32_t port, std::uint32_t baudMask,
                                         const YatSerialOperations* operations, const char16_t* suffix) {
  YatSerialPortDescription description{};
  description.operations = operations;
  description.clientKind = kYatSerialClientUart;
  description.capabilityMasks[0] = baudMask;
  description.capabilityMasks[1] = kDataBitsMask;
  description.capabilityMasks[2] = kStopParityMask;
  description.drainLimit = kYatSerialDrainLimit;
  description.fifoDepth = kYatSerialFifoDepth;
  description.nameSuffix = suffix;
  description.boardContext = board;
  description.readsInThread = 1;
  description.boardValue = board->boardSlot;
  return description;
}

}  // namespace

// With a ring of 8 slots, write index 2 and read index 6 give (2 + 8 - 6) % 8 = 4 bytes waiting,
// and equal indices give 0. The two loads are separate, so the count is a snapshot.
std::uint32_t YatSerialFifoCount(const YatSerialFifo* fifo) {
  const std::uint32_t write =
      std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(fifo->writeIndex)).load() % kYatSerialFifoSize;
  const std::uint32_t read =
      std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(fifo->readIndex)).load() % kYatSerialFifoSize;
  return (write + kYatSerialFifoSize - read) % kYatSerialFifoSize;
}

// Returns the table without waitWriteFifo, whatever the hardware reports.
const YatSerialOperations* YatUartOperations() { return &kUartOperations; }

// Returns QELHW_ERROR_RESOURCE_RANGE before locking when the board, its first mapped range or the
// built register map is missing. Otherwise it reads offset + kPortStride * port, under the serial
// mutex unless lockHeld is true.
QelHwStatus Yat_SerialReadReg(YatBoardExtension* board, std::uint32_t port, std::uint32_t offset,
                              std::uint32_t* value, bool lockHeld) {
  if (board == nullptr || board->rangeCount == 0 || board->ranges[0].mapped == nullptr || !board->registers.built)
    return QELHW_ERROR_RESOURCE_RANGE;
  UartLock lock(board, lockHeld);
  return Yat_ReadReg(board, offset + kPortStride * port, value);
}

// Same guards and addressing as Yat_SerialReadReg, for writes.
QelHwStatus Yat_SerialWriteReg(YatBoardExtension* board, std::uint32_t port, std::uint32_t offset,
                               std::uint32_t value, bool lockHeld) {
  if (board == nullptr || board->rangeCount == 0 || board->ranges[0].mapped == nullptr || !board->registers.built)
    return QELHW_ERROR_RESOURCE_RANGE;
  UartLock lock(board, lockHeld);
  return Yat_WriteReg(board, offset + kPortStride * port, value);
}

// From the interrupt routine: received bytes into the software FIFOs.
QelHwStatus Yat_SerialInterruptRequest(YatBoardExtension* board) {
  // The connected mask is read once, so a port connected or disconnected during the pass keeps its
  // old state until the next interrupt.
  const std::uint32_t connected = ConnectedMask(board);
  for (std::uint32_t port = 0; port < kYatSerialPorts; ++port) {
    if ((connected & (1u << port)) == 0) continue;
    YatSerialFifo* fifo = &board->serial.ports.fifos[port];
    std::atomic_ref<std::uint32_t> flags(fifo->errorFlags);
    // Every register access in this routine passes lockHeld true, so the serial mutex is never
    // taken here.
    std::uint32_t status = Status(board, port, true);
    if (status & kStatusOverflow)
      STAVRO_LOG(kLogError, "%s:  Yat_SerialInterruptRequest => UART(%d) Fifo Overflow: status = 0x%x",
                 static_cast<int>(port), status);
    // A port with neither receive-ready nor transmit-below-half is skipped; with only
    // transmit-below-half set, the loop below moves nothing.
    if ((status & (kStatusReceiveReady | kStatusTransmitBelowHalf)) == 0) continue;
    bool overflowLogged = false;
    // Stops when receive-ready drops, when the status reads all ones, or after
    // kMaxBytesPerInterrupt bytes; the status is read again after each byte.
    for (std::uint32_t moved = 0; (status & kStatusReceiveReady) && status != 0xFFFFFFFF && moved < kMaxBytesPerInterrupt;
         ++moved) {
      // Hardware overflow and parity errors are ORed into the FIFO's errorFlags and stay set;
      // nothing in this code clears them.
      if (status & kStatusOverflow) flags.fetch_or(kYatSerialFifoOverflow);
      if (status & kStatusParityError) {
        flags.fetch_or(kYatSerialFifoParity);
        STAVRO_LOG(kLogError, "%s:  Yat_SerialInterruptRequest => UART(%d) Parity Error: status = 0x%x",
                   static_cast<int>(port), status);
      }
      std::uint32_t byte = 0;
      // A failed receive read ends this port's pass; the remaining ports are still served.
      if (Yat_SerialReadReg(board, port, kRegReceive, &byte, true) != QELHW_OK) break;
      // When the software FIFO is full the byte is lost and the overflow flag is set; the log
      // appears at most once per port per interrupt.
      if (!FifoPush(fifo, static_cast<std::uint8_t>(byte))) {
        flags.fetch_or(kYatSerialFifoOverflow);
        if (!overflowLogged)
          STAVRO_LOG(kLogError, "%s:  Yat_SerialInterruptRequest => UART Software Fifo Overflow: Board(%d), Port(%d)",
                     static_cast<int>(board->boardSlot), static_cast<int>(port));
        overflowLogged = true;
      }
      status = Status(board, port, true);
    }
  }
  // Reports success whatever happened on the ports.
  return QELHW_OK;
}

void YatSerialIsr(YatBoardExtension* board) { Yat_SerialInterruptRequest(board); }

// After each build of the register map: the receive thread runs once per
// board; each UART port is set up and registered with the manager. The
// creation and the removal of the ports hold the board's serial lifecycle
// mutex throughout.
static QelHwStatus CreateSerialPortsLocked(YatBoardExtension* board);

// Holds the lifecycle mutex for the whole creation; YatRemoveSerialPorts takes the same mutex, so
// the two never overlap.
QelHwStatus CreateSerialPorts(YatBoardExtension* board) {
  YatMutexHold held(&board->serial.lifecycleMutex);
  return CreateSerialPortsLocked(board);
}

static QelHwStatus CreateSerialPortsLocked(YatBoardExtension* board) {
  std::uint32_t count = 0;
  QelHwStatus status = GetSerialPortCount(board, &count);
  // A board with no port count is not treated as an error: the failure is logged and success is
  // returned.
  if (status != QELHW_OK) {
    STAVRO_LOG(kLogNotice, "%s: CreateSerialPorts => Board(%d): no serial port count (%d)",
               static_cast<int>(board->boardSlot), static_cast<int>(status));
    return QELHW_OK;
  }
  board->serial.portCount = count;
  if (count == 0) return QELHW_OK;
  // A running receive thread means the ports were created on an earlier build. Only their saved
  // control words are restored, and nothing is registered again.
  if (board->serial.thread != nullptr) {
    RearmPorts(board, count);
    return QELHW_OK;
  }
  // ConnectPort may later replace this default with kFastClock.
  if (board->serial.ports.clock == 0) board->serial.ports.clock = kClock;
  status = YatStartSerialThread(board);
  // If the thread fails to start, the board is left without ports and the call still returns
  // success.
  if (status != QELHW_OK) return QELHW_OK;
  // Port 0's status alone picks the baud mask and the operation table for every port of the board.
  const std::uint32_t portStatus = Status(board, 0, false);
  const std::uint32_t baudMask = (portStatus & kStatusFastClock) ? kFastBaudMask : kBaudMask;
  const YatSerialOperations* operations =
      (portStatus & kStatusTransmitInterrupt) ? &kUartOperationsWithWait : &kUartOperations;
  static constexpr const char16_t* kSuffixes[kYatSerialPorts] = {u"_Serial_0", u"_Serial_1"};
  for (std::uint32_t port = 0; port < count && port < kYatSerialPorts; ++port) {
    // Interrupts are disabled and the port is reset before it is registered.
    ChangeControl(board, port, 0, kInterruptEnables);
    ResetPort(board, port);
    const YatSerialPortDescription description = UartDescription(board, port, baudMask, operations, kSuffixes[port]);
    // Each port is registered into the board's shared block under its own index.
    QelSerialCreatePorts(board->boardSlot, &board->serial.ports.block, port, &description);
  }
  return QELHW_OK;
}

QelHwStatus YatRemoveSerialPorts(YatBoardExtension* board) {
  YatMutexHold held(&board->serial.lifecycleMutex);
  NtStatus status = QelSerialRemovePorts(board);
  // A failing NT status is passed back cast to QelHwStatus; any success status becomes QELHW_OK.
  return plat::nt_success(status) ? QELHW_OK : static_cast<QelHwStatus>(status);
}
