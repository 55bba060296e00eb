// The named objects of the monitor: per device its FIFO mutex, FIFO event and
// the two FIFO sections, each mapped by this process while it needs them.
// Both FIFOs of a device are read and written only under the device's named
// FIFO mutex, so a put, a get and a reset from two processes never lose,
// duplicate or tear a record.
//
// Every account may write the FIFO sections: each operation reads a FIFO's
// control words once, checks them against the FIFO this module makes, and
// works on that copy; a FIFO found otherwise is reset, and a record that is
// not one of the device's is dropped, each with a line in the log.
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win/machine/errors.h"
#include "platform/win/objects/sections.h"
#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"
#include "source/QelAcq/AcqModule.h"
#include "source/qelacqmonitor/acqmonitor.h"

namespace {

// The FIFO's control words sit at the start of each section and the record store starts this many
// bytes in; store() below depends on this offset.
constexpr std::uint32_t kHeaderBytes = 52;
// Upper bound in milliseconds that FifoLock waits for another process to release the named FIFO
// mutex before it gives up.
constexpr std::uint32_t kMutexWaitMs = 20000;
// The name suffixes, indexed by object id; Name joins one of them with the board label, board and
// device to name a kernel object.
constexpr const char* kSuffixes[] = {"_MONITORMUTEX",
                                     "_MONITOR_FIFO_EVENT",
                                     "_MONITOR_FIFO_MEMORY",
                                     "_MONITOR_FIFO_MUTEX",
                                     "_MONITOR_Reserved",
                                     "_MONITOR_ACQTOMON_MSGMUTEX",
                                     "_MONITOR_ACQTOMON_MSGACQEVENT",
                                     "_MONITOR_ACQTOMON_ANSWEREVENT",
                                     "_MONITOR_ACQTOMON_MSGFIFO",
                                     "_MONITOR_MONTOACQ_MSGMUTEX",
                                     "_MONITOR_MONTOACQ_MSGEVENT",
                                     "_MONITOR_MONTOACQ_ANSWEREVENT ",
                                     "_MONITOR_MONTOACQ_MSGFIFO",
                                     "_MONITOR_ACQTOMON_MSGXFEREVENT"};
// Indexes into kSuffixes of the four objects this module opens per device.
constexpr std::uint32_t kFifoEvent = 1, kAcqFifo = 2, kFifoMutex = 3, kXferFifo = 13;

// One mapped FIFO section; section and view stay null until MapFifo succeeds, and Release returns
// them to null.
struct Fifo {
  plat::Handle section = plat::kNullHandle;
  std::uint8_t* view = nullptr;
  RecordFifo* control() const { return reinterpret_cast<RecordFifo*>(view); }
  std::uint8_t* store() const { return view + kHeaderBytes; }
};

// Slots are shared by every thread of the process, so guard is held around every use of the
// handles and views below.
struct DeviceResources {
  std::mutex guard;  // this process's use of the handles below
  plat::Handle mutex = plat::kNullHandle;
  plat::Handle event = plat::kNullHandle;
  Fifo fifos[2];  // acquisition, transfer
};

// Allocated once and never destroyed, so the slots stay valid for calls made during static
// destruction.
std::array<DeviceResources, kAcqDeviceRecordCount>& Resources() {
  static auto* resources = new std::array<DeviceResources, kAcqDeviceRecordCount>;
  return *resources;
}

// Returns null for an out-of-range board or device, which every public function below treats as
// failure. Slots are board-major: device d of board b follows the b * kAcqSlotsPerBoard slots of
// the earlier boards.
DeviceResources* Of(std::uint32_t board, std::uint32_t device) {
  if (board >= kAcqMaxBoards || device >= kAcqSlotsPerBoard) return nullptr;
  return &Resources()[board * kAcqSlotsPerBoard + device];
}

// Example: id kFifoMutex, board 0, device 1 gives kAcqBoardName followed by
// "_MONITOR_FIFO_MUTEX_brd0_acq1", so every process that asks for the same device opens the same
// object.
std::string Name(std::uint32_t id, std::uint32_t board, std::uint32_t device) {
  char name[160];
  std::snprintf(name, sizeof name, "%s%s_brd%u_acq%u", kAcqBoardName, kSuffixes[id], board, device);
  return name;
}

// The device's FIFO mutex held for a scope (an abandoned one counts as taken).
class FifoLock {
 public:
  explicit FifoLock(plat::Handle mutex) : mutex_(mutex) {
    // A null mutex is never waited on; it counts as a failed wait, so the lock is not held.
    const std::uint32_t wait = mutex_ != plat::kNullHandle ? plat::wait_for_object(mutex_, kMutexWaitMs) : plat::kWaitFailed;
    if (wait == plat::kWaitAbandoned0)
      LogPutLog(kQelLogWarning, __FILE__, __LINE__, "%s, _AcqMonitorAcquireMutex, Mutex abandonned ", kAcqModuleLabel);
    // An abandoned mutex now belongs to this thread, so it has to be released like a normal
    // acquisition.
    held_ = wait == plat::kWaitObject0 || wait == plat::kWaitAbandoned0;
    if (!held_)
      LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, _AcqMonitorAcquireMutex, WaitForSingleObject Failed ",
                kAcqModuleLabel);
  }
  ~FifoLock() {
    // Releases only a mutex that this object took, so a failed or timed-out wait releases nothing.
    if (held_) plat::release_mutex(mutex_);
  }
  bool held() const { return held_; }

 private:
  plat::Handle mutex_;
  bool held_ = false;
};

constexpr const char* kFifoNames[] = {"acq", "xfer"};

// The FIFO this module makes: its slots, records of one size, never closed.
bool ControlSound(const RecordFifo& control) {
  // The write and read indexes must lie inside the slot count before FifoPut or FifoGet uses them
  // to address the store. A record size of 0 is accepted because that is the value FifoInit is
  // called with.
  return control.slotCount == kAcqMonitorFifoSlots && control.writeIndex < control.slotCount &&
         control.readIndex < control.slotCount && control.closed == 0 && control.closedByPeer == 0 &&
         (control.recordSize == 0 || control.recordSize == kAcqMonitorRecordSize);
}

// The FIFO's control words, read once under the FIFO mutex; those of a FIFO
// this module did not make are replaced by an empty FIFO's.
RecordFifo TakeControl(const Fifo& fifo, std::uint32_t kind, std::uint32_t board, std::uint32_t device) {
  // The result is a local copy, so checks made on it cannot be changed by a concurrent write to
  // the section. A reset builds an empty FIFO only in the copy, and it reaches the section when
  // GiveControl writes the copy back. Records left in the store are then no longer reachable.
  RecordFifo control{};
  std::memcpy(&control, fifo.view, sizeof control);
  if (ControlSound(control)) return control;
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "%s, Board %u, monitor %s event fifo of device %u found inconsistent (write %u, read %u, slots %u, "
            "record size %u), reset",
            kAcqModuleLabel, board, kFifoNames[kind], device, control.writeIndex, control.readIndex, control.slotCount,
            control.recordSize);
  FifoInit(&control, 0, kAcqMonitorFifoSlots);
  return control;
}

// Writes the whole control block back at once; each caller does this while still holding the FIFO
// mutex.
void GiveControl(const Fifo& fifo, const RecordFifo& control) { std::memcpy(fifo.view, &control, sizeof control); }

// A record of the FIFO: the device's own, of the record's size.
bool RecordSound(const AcqMonitorEvent& event, std::uint32_t board, std::uint32_t device) {
  // A record whose size, board or device differs from the FIFO's owner fails this check and is
  // dropped by AcqMonitorFifoGet.
  return event.size == kAcqMonitorRecordSize && event.board == board && event.device == device;
}

bool MapFifo(Fifo* fifo, std::uint32_t id, std::uint32_t board, std::uint32_t device,
             plat::SecurityAttributes* attributes) {
  fifo->section = plat::create_file_mapping(attributes, kAcqMonitorFifoSectionSize, Name(id, board, device).c_str());
  if (fifo->section == plat::kNullHandle) return false;
  // last_error has to be read right after the create call; only the process that created the
  // section starts it empty, and later processes keep the FIFO already there.
  const bool created = plat::last_error() != plat::kErrorAlreadyExists;
  fifo->view = static_cast<std::uint8_t*>(plat::map_view_of_file(fifo->section, kAcqMonitorFifoSectionSize));
  // When this fails, the section handle stays set; Release closes it.
  if (fifo->view == nullptr) return false;
  if (created) {
    std::memset(fifo->view, 0, kAcqMonitorFifoSectionSize);
    FifoInit(fifo->control(), 0, kAcqMonitorFifoSlots);
  }
  return true;
}

void Release(DeviceResources& r) {
  for (Fifo& fifo : r.fifos) {
    if (fifo.view != nullptr) plat::unmap_view_of_file(fifo.view);
    if (fifo.section != plat::kNullHandle) plat::close_handle(fifo.section);
    // Clearing the Fifo makes fifos[0].view null again, so AcqMonitorFifoMapped reports false and
    // a later create starts over.
    fifo = Fifo{};
  }
  if (r.event != plat::kNullHandle) plat::close_handle(r.event);
  if (r.mutex != plat::kNullHandle) plat::close_handle(r.mutex);
  r.event = r.mutex = plat::kNullHandle;
}

// Takes the named mutex before it creates the event and maps the sections. A new section is
// therefore zeroed and initialised while other processes' puts, gets and resets, which take the
// same mutex, are shut out. If the mutex could not be created, the lock fails and the result is
// kAcqMonitorTimeout. The security attributes are freed on every path after they were built. On
// failure, partly created handles are left for the caller to release.
QelStatus Create(DeviceResources& r, std::uint32_t board, std::uint32_t device) {
  plat::SecurityAttributes* attributes = nullptr;
  plat::SecurityDescriptor* descriptor = nullptr;
  if (CreateSecurityAttributes(&attributes, &descriptor, kAcqModuleLabel) == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s, Board %d, MonitorCreateSharedResource (id=%d), could not create security descriptor",
              kAcqModuleLabel, board, kFifoMutex);
    return kAcqMonitorNoResource;
  }
  QelStatus status = 0;
  r.mutex = plat::create_mutex(attributes, false, Name(kFifoMutex, board, device).c_str());
  FifoLock lock(r.mutex);
  if (!lock.held()) status = kAcqMonitorTimeout;
  if (status == 0) {
    r.event = plat::create_event(attributes, false, false, Name(kFifoEvent, board, device).c_str());
    if (r.event == plat::kNullHandle) status = kAcqMonitorNoResource;
  }
  if (status == 0 && !MapFifo(&r.fifos[0], kAcqFifo, board, device, attributes)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, could not map monitor acq event fifo", kAcqModuleLabel, board);
    status = kAcqMonitorNoResource;
  }
  if (status == 0 && !MapFifo(&r.fifos[1], kXferFifo, board, device, attributes)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, could not map monitor xfer event fifo", kAcqModuleLabel, board);
    status = kAcqMonitorNoResource;
  }
  FreeSecurityAttributes(attributes, descriptor);
  return status;
}

}  // namespace

QelStatus AcqMonitorCreateFifoResources(std::uint32_t board, std::uint32_t device) {
  DeviceResources* r = Of(board, device);
  if (r == nullptr) return kAcqMonitorNoHandle;
  std::lock_guard guard(r->guard);
  // Idempotent: once the acquisition FIFO is mapped, later calls succeed without doing anything.
  if (r->fifos[0].view != nullptr) return 0;
  const QelStatus status = Create(*r, board, device);
  // Release after a partial failure lets the next call retry from nothing.
  if (status != 0) Release(*r);
  return status;
}

void AcqMonitorFreeFifoResourcesOf(std::uint32_t board, std::uint32_t device) {
  if (DeviceResources* r = Of(board, device)) {
    std::lock_guard guard(r->guard);
    Release(*r);
  }
}

bool AcqMonitorFifoMapped(std::uint32_t board, std::uint32_t device) {
  DeviceResources* r = Of(board, device);
  if (r == nullptr) return false;
  std::lock_guard guard(r->guard);
  return r->fifos[0].view != nullptr;
}

bool AcqMonitorFifoPut(std::uint32_t board, std::uint32_t device, const AcqMonitorEvent& event) {
  DeviceResources* r = Of(board, device);
  // event.kind selects the FIFO: 0 is acquisition and 1 is transfer; any other value is refused.
  if (r == nullptr || event.kind > 1) return false;
  std::lock_guard guard(r->guard);
  const Fifo& fifo = r->fifos[event.kind];
  if (fifo.view == nullptr) return false;
  // Starts as a non-zero result, so a failed mutex wait reports false without writing anything.
  QelHwStatus put = kFifoClosed;
  {
    FifoLock lock(r->mutex);
    if (lock.held()) {
      RecordFifo control = TakeControl(fifo, event.kind, board, device);
      put = FifoPut(&control, fifo.store(), &event, sizeof event);
      GiveControl(fifo, control);
    }
  }
  // The event is signalled only after a successful put and after the inner scope has released the
  // named mutex, so a woken reader can take the mutex straight away.
  if (put == 0) plat::set_event(r->event);
  return put == 0;
}

bool AcqMonitorFifoGet(std::uint32_t board, std::uint32_t device, std::uint32_t kind, AcqMonitorEvent* event) {
  DeviceResources* r = Of(board, device);
  if (r == nullptr || kind > 1) return false;
  std::lock_guard guard(r->guard);
  const Fifo& fifo = r->fifos[kind];
  if (fifo.view == nullptr) return false;
  FifoLock lock(r->mutex);
  if (!lock.held()) return false;
  RecordFifo control = TakeControl(fifo, kind, board, device);
  bool got = false;
  std::uint32_t dropped = 0;
  // Records that are not the device's own are skipped until an own record is found or the FIFO is
  // empty. For a FIFO holding [foreign, own], the first pass drops one record and the second
  // returns the own record. When this returns false, *event may still hold the last dropped
  // record.
  while (!got && FifoGet(&control, fifo.store(), event, sizeof *event) == 0) {
    got = RecordSound(*event, board, device);
    if (!got) ++dropped;
  }
  // The read index is written back even when nothing was returned, so dropped records stay
  // consumed.
  GiveControl(fifo, control);
  if (dropped != 0)
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s, Board %u, %u records of the monitor %s event fifo of device %u dropped: not the device's own",
              kAcqModuleLabel, board, dropped, kFifoNames[kind], device);
  return got;
}

std::uint32_t AcqMonitorFifoOverflows(std::uint32_t board, std::uint32_t device) {
  DeviceResources* r = Of(board, device);
  if (r == nullptr) return 0;
  std::lock_guard guard(r->guard);
  // Reads the acquisition FIFO's overflow counter straight from the shared header, without the
  // FIFO mutex or TakeControl.
  return r->fifos[0].view != nullptr ? r->fifos[0].control()->overflowCount : 0;
}

namespace {

void ResetFifo(std::uint32_t board, std::uint32_t device, std::uint32_t kind) {
  DeviceResources* r = Of(board, device);
  if (r == nullptr) return;
  std::lock_guard guard(r->guard);
  const Fifo& fifo = r->fifos[kind];
  if (fifo.view == nullptr) return;
  FifoLock lock(r->mutex);
  if (!lock.held()) return;
  // TakeControl may already have reset and logged an inconsistent FIFO; FifoReset then empties the
  // copy, and the copy is written back as one block.
  RecordFifo control = TakeControl(fifo, kind, board, device);
  FifoReset(&control);
  GiveControl(fifo, control);
}

}  // namespace

void AcqMonitorResetAcqFifo(std::uint32_t board, std::uint32_t device) { ResetFifo(board, device, 0); }
void AcqMonitorResetXferFifo(std::uint32_t board, std::uint32_t device) { ResetFifo(board, device, 1); }

std::uint64_t AcqMonitorFifoEvent(std::uint32_t board, std::uint32_t device) {
  DeviceResources* r = Of(board, device);
  if (r == nullptr) return plat::kNullHandle;
  std::lock_guard guard(r->guard);
  // The handle is returned as an integer; it is null for an out-of-range slot or when no resources
  // were created.
  return r->event;
}
