// The transmit path: one writer thread per connected port moves the bytes the
// manager leaves in the shared transmit ring into the UART's transmit FIFO,
// waiting in FIFO-sized steps computed from the baud rate while it is full.
#include <atomic>

#include "driver/kernel/serial/Serial.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

// Each character is counted as 11 bits on the line when converting FIFO sizes to time.
constexpr std::uint32_t kBitsPerCharacter = 11;
// Used when there is no shared memory or the manager's baud word is 0, so the divisions by the
// baud rate never see zero.
constexpr std::uint32_t kDefaultBaud = 9600;
constexpr std::int64_t kUnitsPerSecond = 10000000;
// In 100-nanosecond units: waits of up to 100 µs for a one-byte FIFO busy-stall instead of
// sleeping.
constexpr std::int64_t kLongestBusyWait = 1000;

// Read atomically because YatStopWriterThread writes the flag while SendPending reads it without
// the mutex.
bool StopRequested(YatSerialPortContext* context) {
  return std::atomic_ref<std::uint32_t>(context->writerStop).load() != 0;
}

std::uint32_t CurrentBaud(YatSerialPortContext* context) {
  // Read again on every call, so a baud rate change by the manager affects the next wait.
  const std::uint32_t baud = context->sharedMemory ? *SharedWord(context, kSharedWordBaudRate) : 0;
  return baud != 0 ? baud : kDefaultBaud;
}

// The time `characters` take on the line, in 100-nanosecond units.
std::int64_t CharacterTime(YatSerialPortContext* context, std::uint32_t characters) {
  // At 9600 baud, 16 characters take 16*11*10000000/9600 = 183333 units, about 18.3 ms.
  return static_cast<std::int64_t>(characters) * kBitsPerCharacter * kUnitsPerSecond / CurrentBaud(context);
}

// Sets the port event once at least half the transmit ring is free, for example 512 free bytes in
// a 1024-byte ring.
void SignalRoom(YatSerialPortContext* context) {
  QelSerialRing* ring = SharedTransmitRing(context);
  if (ring == nullptr || ring->size == 0) return;
  if (ring_free(ring->size, RingLoad(ring->writeIndex), RingLoad(ring->readIndex)) >= ring->size / 2)
    set_event(&context->portEvent);
}

void WaitForRoom(YatSerialPortContext* context) {
  NtStatus status = plat::kStatusSuccess;
  if (context->operations.waitWriteFifo != nullptr) {
    status = context->operations.waitWriteFifo(context->boardContext, context->portIndex);
  } else {
    // The wait is half a FIFO's line time: depth 16 at 9600 baud gives 16*11/2 = 88, then
    // 88*10^7/9600 = 91666 units, so about 9.2 ms of sleep. Depth 1 at 115200 baud gives
    // 5*10^7/115200 = 434 units, which is stalled as 43 µs.
    const std::uint32_t depth = context->fifoDepth != 0 ? context->fifoDepth : kYatSerialFifoDepth;
    const std::int64_t units = static_cast<std::int64_t>(depth) * kBitsPerCharacter / 2 * kUnitsPerSecond /
                               CurrentBaud(context);
    if (units > kLongestBusyWait || depth > 1) delay_execution(-units);
    else stall_execution(static_cast<std::uint32_t>(units / 10));
  }
  // Only the hardware wait can fail; the timed wait always leaves success.
  if (!plat::nt_success(status)) STAVRO_LOG(kLogNotice, "%s:  Wait half-empty failed!");
}

void SendPending(YatSerialPortContext* context) {
  // A pass ends when the FIFO fills or the ring empties: go on until nothing is pending.
  for (;;) {
    const NtStatus status = QelSerialWriteToPort(context);
    // kSerialNothingPending and any write error end the loop; only a full FIFO waits and tries
    // again.
    if (StopRequested(context) || (status != plat::kStatusSuccess && status != kSerialFifoFull)) break;
    if (status == kSerialFifoFull) {
      SignalRoom(context);
      WaitForRoom(context);
    }
  }
  SignalRoom(context);
}

// The stop flag is read under writerMutex right after the notification event is cleared, so a stop
// request is not lost. After a stop the thread still sends once more what is pending.
void WriterThread(void* argument) {
  auto* context = static_cast<YatSerialPortContext*>(argument);
  for (;;) {
    wait_for_object(&context->workEvent, nullptr);
    wait_for_object(&context->writerMutex, nullptr);
    clear_event(&context->workEvent);
    const bool stop = StopRequested(context);
    release_mutex(&context->writerMutex);
    if (context->sharedMemory != nullptr) SendPending(context);
    if (stop) {
      const std::uint32_t depth = context->fifoDepth != 0 ? context->fifoDepth : kYatSerialFifoDepth;
      // Sleeps for a full FIFO's line time so that bytes already in the UART can leave before the
      // thread ends.
      delay_execution(-CharacterTime(context, depth));
      break;
    }
  }
}

}  // namespace

// Sends bytes from the transmit ring to the UART while its FIFO has room, publishing readIndex
// after each byte. Returns kSerialNothingPending for an empty ring, kSerialFifoFull when there is
// no room at the start, and a nonzero writePort result as it is.
NtStatus QelSerialWriteToPort(YatSerialPortContext* context) {
  QelSerialRing* ring = SharedTransmitRing(context);
  const YatSerialOperations& ops = context->operations;
  if (ring == nullptr || ring->size <= 1 || ops.writePort == nullptr || ops.getWriteFifoStatus == nullptr)
    return plat::kStatusInvalidParameter;
  const std::uint32_t write = RingLoad(ring->writeIndex);
  std::uint32_t read = RingLoad(ring->readIndex);
  if (write >= ring->size || read >= ring->size) return plat::kStatusInvalidParameter;
  if (ring_pending(ring->size, write, read) == 0) return kSerialNothingPending;
  if (!ops.getWriteFifoStatus(context->boardContext, context->portIndex)) return kSerialFifoFull;
  const std::uint8_t* data = ring_data(ring);
  while (ring_pending(ring->size, write, read) != 0 && ops.getWriteFifoStatus(context->boardContext, context->portIndex)) {
    const std::int32_t status = ops.writePort(context->boardContext, context->portIndex, data[read]);
    read = (read + 1) % ring->size;
    // A port that cannot send drops what waits, so that the manager is never stuck on a full ring.
    RingStore(ring->readIndex, status == 0 ? read : write);
    if (status != 0) return status;
  }
  // Called only after a pass that ended without a write error.
  if (ops.writePortDone != nullptr) ops.writePortDone(context->boardContext, context->portIndex);
  return plat::kStatusSuccess;
}

// The event and mutex are created once per context and kept when the thread is restarted. The stop
// flag is cleared before creation so that a new thread does not exit at once.
NtStatus YatStartWriterThread(YatSerialPortContext* context) {
  if (!context->eventsInitialised) {
    initialize_event(&context->workEvent, EventType::kNotification, false);
    initialize_mutex(&context->writerMutex);
    context->eventsInitialised = 1;
  }
  if (context->writerThread != nullptr) return plat::kStatusSuccess;
  std::atomic_ref<std::uint32_t>(context->writerStop).store(0);
  NtStatus status = create_system_thread(&context->writerThread, WriterThread, context);
  if (!plat::nt_success(status)) {
    context->writerThread = nullptr;
    return status;
  }
  set_thread_priority(context->writerThread, kLowRealtimePriority);
  return status;
}

void YatStopWriterThread(YatSerialPortContext* context) {
  if (context->writerThread == nullptr) return;
  // The flag is set and the event signalled while holding writerMutex, the same mutex WriterThread
  // holds while it clears the event and reads the flag. The thread cannot clear the event and miss
  // the stop.
  wait_for_object(&context->writerMutex, nullptr);
  std::atomic_ref<std::uint32_t>(context->writerStop).store(1);
  set_event(&context->workEvent);
  release_mutex(&context->writerMutex);
  wait_for_object(context->writerThread, nullptr);
  dereference_thread(context->writerThread);
  context->writerThread = nullptr;
}
