/*
 * Implements the per-slot, per-type record rings. Appends copy a fixed-size record in under the
 * queue's spin lock and signal an attached user event once the lock is dropped. Readers either
 * take the oldest record at once, or peek several and later commit them against a ticket. Every
 * index change goes through the lock. Emptying bumps a generation counter so stale tickets fail,
 * and an in-flight signal count lets an event release wait out appends that are still signalling.
 * InitMsgQueueTable has to run before any other call, since it initialises the locks, and
 * FreeMsgQueueTable last.
 */
#include "driver/kernel/messages/MsgQueue.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

// One pool tag letter per queue type, indexed by type, so each type's ring allocation carries its
// own tag.
constexpr char kQueueTagLetters[YAT_MSG_QUEUE_COUNT] = {'t', 'u', 'v', 'w', 'x', 'y', 'z', 'A', 'B'};

// Indices wrap at the ring size, so the last index steps back to 0.
std::uint32_t NextIndex(std::uint32_t index) { return (index + 1) % YAT_MSG_QUEUE_ENTRIES; }

// Adding the ring size before subtracting keeps the result right after the write index has
// wrapped, e.g. write 3 and read N minus 4 give 7 waiting.
std::uint32_t Waiting(const YatMsgQueue& queue) {
  return (queue.writeIndex + YAT_MSG_QUEUE_ENTRIES - queue.readIndex) % YAT_MSG_QUEUE_ENTRIES;
}

// Entries sit back to back at index times entrySize; the size_t cast keeps the product from
// overflowing 32 bits.
std::uint8_t* Entry(YatMsgQueue* queue, std::uint32_t index) {
  return queue->ring + static_cast<std::size_t>(index) * queue->entrySize;
}

// The queue lock, raising to dispatch level unless the caller is there already.
class QueueLock {
 public:
  // At dispatch level the DPC variants are used and old_ is never touched; otherwise the acquire
  // saves the previous IRQL into old_ for the destructor to restore.
  QueueLock(YatMsgQueue* queue, bool atDispatchLevel) : queue_(queue), atDispatch_(atDispatchLevel) {
    if (atDispatch_) acquire_spin_lock_at_dpc_level(&queue_->lock);
    else acquire_spin_lock(&queue_->lock, &old_);
  }
  ~QueueLock() {
    if (atDispatch_) release_spin_lock_from_dpc_level(&queue_->lock);
    else release_spin_lock(&queue_->lock, old_);
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  YatMsgQueue* queue_;
  bool atDispatch_;
  Irql old_ = kPassiveLevel;
};

// Called with the lock held; the generation bump makes any outstanding ticket from PeekMessages
// fail its commit.
void EmptyLocked(YatMsgQueue* queue) {
  queue->writeIndex = 0;
  queue->readIndex = 0;
  queue->lostCount = 0;
  ++queue->generation;
}

// A record with its present bit and lost count (at most 255).
void CopyRecord(YatMsgQueue* queue, std::uint32_t index, void* destination, std::uint32_t lost) {
  const std::uint8_t* entry = Entry(queue, index);
  std::memcpy(destination, entry, queue->entrySize);
  // The flags live in the record's last 32-bit word, so entrySize must be at least four bytes.
  auto* lastWord = static_cast<std::uint8_t*>(destination) + queue->entrySize - sizeof(std::uint32_t);
  std::uint32_t last = 0;
  std::memcpy(&last, lastWord, sizeof last);
  last |= YAT_MSG_PRESENT;
  // Only a nonzero lost count replaces the 8-bit field; a larger count is clamped to
  // YAT_MSG_LOST_MAX, so 300 drops are reported as the maximum.
  if (lost != 0) last = (last & ~(0xFFu << YAT_MSG_LOST_SHIFT)) | std::min(lost, YAT_MSG_LOST_MAX) << YAT_MSG_LOST_SHIFT;
  std::memcpy(lastWord, &last, sizeof last);
}

// Drops an event taken out of its queue once no append still signals it.
void DropEvent(YatMsgQueue* queue, UserEvent* event) {
  if (event == nullptr) return;
  while (queue->signalsInFlight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  dereference_user_event(event);
}

}  // namespace

void InitMsgQueueTable(YatMsgQueueRow* rows, std::uint32_t rowCount) {
  for (std::uint32_t row = 0; row < rowCount; ++row) {
    for (std::uint32_t type = 0; type < YAT_MSG_QUEUE_COUNT; ++type) {
      YatMsgQueue* queue = &rows[row][type];
      queue->event = nullptr;
      queue->entrySize = YAT_MSG_ENTRY_SIZES[type];
      const std::size_t bytes = static_cast<std::size_t>(queue->entrySize) * YAT_MSG_QUEUE_ENTRIES;
      queue->ring = static_cast<std::uint8_t*>(
          allocate_pool(PoolType::kNonPaged, bytes, StavroPoolTag(kQueueTagLetters[type])));
      // A failed allocation leaves ring null; the append, fetch, peek and merge calls then refuse
      // the queue instead of touching it.
      if (queue->ring != nullptr) std::memset(queue->ring, 0, bytes);
      // Generation starts at 0, and EmptyLocked raises it to 1 straight away.
      queue->generation = 0;
      EmptyLocked(queue);
      queue->signalsInFlight.store(0);
      initialize_spin_lock(&queue->lock);
    }
  }
}

void FreeMsgQueueTable(YatMsgQueueRow* rows, std::uint32_t rowCount) {
  for (std::uint32_t row = 0; row < rowCount; ++row) {
    for (YatMsgQueue& queue : rows[row]) {
      // The event is released first, and the ring pointer is nulled after the free so later
      // appends and fetches return the allocation error.
      ReleaseQueueEvent(&queue);
      if (queue.ring != nullptr) free_pool(queue.ring);
      queue.ring = nullptr;
    }
  }
}

QelHwStatus AddMsgToFifo(YatMsgQueue* queue, const void* record) {
  if (queue == nullptr || record == nullptr) return QELHW_ERROR_NULL_PTR;
  if (queue->ring == nullptr) {
    STAVRO_LOG(kLogError, "%s: Error <AddMsgToFifo> Fifo memory not allocated");
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  UserEvent* event = nullptr;
  bool dropped = false;
  {
    QueueLock lock(queue, false);
    const std::uint32_t next = NextIndex(queue->writeIndex);
    // One slot is always left empty so that a full ring (next equals read) differs from an empty
    // one (read equals write); the ring therefore holds one record fewer than its entries.
    if (next == queue->readIndex) {
      ++queue->lostCount;
      dropped = true;
    } else {
      std::memcpy(Entry(queue, queue->writeIndex), record, queue->entrySize);
      queue->writeIndex = next;
      // The event pointer and the in-flight count are taken together under the lock, so a
      // ReleaseQueueEvent that swaps the event afterwards waits for this signal.
      event = queue->event;
      if (event != nullptr) queue->signalsInFlight.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  if (dropped) STAVRO_LOG(kLogTrace, "%s:  AddMsgToFifo => Message Fifo Overflow");
  if (event != nullptr) {
    // Signalled outside the lock; the decrement that follows is what lets DropEvent go on.
    signal_user_event(event);
    queue->signalsInFlight.fetch_sub(1, std::memory_order_acq_rel);
  }
  return QELHW_OK;
}

QelHwStatus GetMessageEvent(YatMsgQueue* queue, void* destination, bool atDispatchLevel) {
  if (queue == nullptr || destination == nullptr) return QELHW_ERROR_NULL_PTR;
  if (queue->ring == nullptr) {
    STAVRO_LOG(kLogError, "%s: Error <GetMessageEvent> Fifo memory not allocated");
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  std::uint32_t lost = 0;
  {
    // Only this call lets the caller say it already runs at dispatch level; every other call here
    // raises from below it.
    QueueLock lock(queue, atDispatchLevel);
    if (queue->readIndex == queue->writeIndex) {
      // An empty queue yields all zeros, so the clear present bit tells the caller there was no
      // record; lostCount is kept for the next real record.
      std::memset(destination, 0, queue->entrySize);
    } else {
      std::uint8_t* entry = Entry(queue, queue->readIndex);
      std::uint32_t last = 0;
      std::uint8_t* lastWord = entry + queue->entrySize - sizeof last;
      std::memcpy(&last, lastWord, sizeof last);
      // The flags are written into the ring entry itself before the copy, and the lost count is
      // cleared only when it travels with a delivered record.
      last |= YAT_MSG_PRESENT;
      if (queue->lostCount != 0) {
        lost = queue->lostCount;
        last = (last & ~(0xFFu << YAT_MSG_LOST_SHIFT)) | std::min(lost, YAT_MSG_LOST_MAX) << YAT_MSG_LOST_SHIFT;
        queue->lostCount = 0;
      }
      std::memcpy(lastWord, &last, sizeof last);
      std::memcpy(destination, entry, queue->entrySize);
      queue->readIndex = NextIndex(queue->readIndex);
    }
  }
  if (lost != 0) STAVRO_LOG(kLogError, "%s: Error <GetMessageEvent> Queue over flow [%d]", static_cast<int>(lost));
  return QELHW_OK;
}

bool ReplaceNewestMessage(YatMsgQueue* queue, const void* record, YatMsgMergeTest mergeable) {
  if (queue == nullptr || queue->ring == nullptr || record == nullptr || mergeable == nullptr) return false;
  QueueLock lock(queue, false);
  if (queue->readIndex == queue->writeIndex) return false;
  // The newest entry sits just behind the write index, wrapping to the last slot when writeIndex
  // is 0.
  const std::uint32_t newest = (queue->writeIndex + YAT_MSG_QUEUE_ENTRIES - 1) % YAT_MSG_QUEUE_ENTRIES;
  std::uint8_t* entry = Entry(queue, newest);
  // The merge test runs while the spin lock is held.
  if (!mergeable(entry, record)) return false;
  std::memcpy(entry, record, queue->entrySize);
  return true;
}

QelHwStatus PeekMessages(YatMsgQueue* queue, void* destination, std::uint32_t room, YatMsgTicket* ticket) {
  if (queue == nullptr || destination == nullptr || ticket == nullptr || room == 0) return QELHW_ERROR_NULL_PTR;
  if (queue->ring == nullptr) {
    STAVRO_LOG(kLogError, "%s: Error <GetMessageEvent> Fifo memory not allocated");
    return QELHW_ERROR_INSUFFICIENT_MEMORY;
  }
  *ticket = YatMsgTicket{};
  auto* out = static_cast<std::uint8_t*>(destination);
  QueueLock lock(queue, false);
  // Nothing moves the read index here, so the copied records stay queued until CommitMessages
  // removes them.
  const std::uint32_t count = std::min(Waiting(*queue), room);
  for (std::uint32_t n = 0; n < count; ++n)
    CopyRecord(queue, (queue->readIndex + n) % YAT_MSG_QUEUE_ENTRIES, out + n * queue->entrySize,
               n == 0 ? queue->lostCount : 0);
  // The empty queue's record marks where the records taken end.
  if (count < room) std::memset(out + count * queue->entrySize, 0, queue->entrySize);
  // The ticket captures the state the copy was taken from; an empty queue keeps the default
  // ticket, whose count of 0 commits nothing.
  if (count != 0) *ticket = YatMsgTicket{count, queue->readIndex, queue->generation, queue->lostCount};
  return QELHW_OK;
}

bool CommitMessages(YatMsgQueue* queue, const YatMsgTicket& ticket) {
  // Nothing to remove, so no lock or check is needed.
  if (ticket.count == 0) return true;
  std::uint32_t lost = 0;
  {
    QueueLock lock(queue, false);
    // A reset changes the generation; another fetch moves the read index.
    if (queue->generation != ticket.generation || queue->readIndex != ticket.readIndex ||
        Waiting(*queue) < ticket.count)
      return false;
    // Advances past exactly the records handed out; records appended since then stay queued.
    queue->readIndex = (queue->readIndex + ticket.count) % YAT_MSG_QUEUE_ENTRIES;
    // Drops counted after the copy are reported with the next record.
    lost = std::min(ticket.lost, queue->lostCount);
    queue->lostCount -= lost;
  }
  if (lost != 0) STAVRO_LOG(kLogError, "%s: Error <GetMessageEvent> Queue over flow [%d]", static_cast<int>(lost));
  return true;
}

void ResetMsgQueue(YatMsgQueue* queue) {
  if (queue == nullptr) return;
  QueueLock lock(queue, false);
  EmptyLocked(queue);
}

void AttachQueueEvent(YatMsgQueue* queue, UserEvent* event) {
  if (queue == nullptr) return;
  UserEvent* previous = nullptr;
  {
    QueueLock lock(queue, false);
    previous = queue->event;
    queue->event = event;
    // Emptying on attach also bumps the generation, so a new listener never sees records queued
    // before it, and old tickets fail.
    EmptyLocked(queue);
  }
  // Released outside the lock, because DropEvent may spin until appenders finish signalling.
  DropEvent(queue, previous);
}

void ReleaseQueueEvent(YatMsgQueue* queue) {
  if (queue == nullptr) return;
  UserEvent* previous = nullptr;
  {
    QueueLock lock(queue, false);
    previous = queue->event;
    // Records and indices are untouched; later appends keep queueing but signal nothing.
    queue->event = nullptr;
  }
  DropEvent(queue, previous);
}
