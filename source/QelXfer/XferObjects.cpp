// Transfer objects: creation, lookup, reset and release, and the freeing of
// their sources, groups and pairs.
#include <cstring>
#include <new>

#include "source/QelAPI/QelApi.h"
#include "source/QelXfer/XferDriverTable.h"
#include "source/QelXfer/XferInternal.h"
#include "source/QelXfer/XferManager.h"
#include "source/QelXfer/XferStatus.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

// Zeroes the whole record except its back-pointer to the object, and restores the default wait
// timeout.
void ClearRecord(XferRecord* record) {
  XferObject* object = record->object;
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->object = object;
  record->waitTimeout = kXferDefaultTimeout;
}

QelStatus ResetLocked(XferObject* xfer) {
  XferRecord* record = xfer->record;
  // A connected transfer is aborted and then disconnected. The first failure returns early with
  // the sources still in place and the record not cleared.
  if (record->connected != 0) {
    if (const QelStatus status = XferObjectAbort(xfer); status != QEL_OK) return status;
    if (const QelStatus status = XferObjectDisconnect(xfer); status != QEL_OK) return status;
  }
  for (XferSource* source = record->sources; source != nullptr;) {
    XferSource* next = source->next;
    XferFreeSource(source);
    source = next;
  }
  ClearRecord(record);
  return QEL_OK;
}

// The pins and the released mark of every object, with the handle
// registry's lookups and removals of transfers; the registry's guard nests
// inside it.
std::mutex& LifetimeGuard() {
  // The mutex is allocated once and never deleted, so it is never destroyed, even during static
  // destruction.
  static auto* guard = new std::mutex;
  return *guard;
}

// The record is deleted before the object that points to it.
void Delete(XferObject* xfer) {
  delete xfer->record;
  delete xfer;
}

// The handle names nothing from now on; the object goes with its last pin.
void DestroyObject(XferObject* xfer) {
  {
    // Removing the record from the registry under the guard means no new pin can find the object.
    // If pins remain, the last XferPin destructor deletes the object.
    std::lock_guard guard(LifetimeGuard());
    HandleRegistryRemove(kQelTagTransfer, xfer->record);
    xfer->released = true;
    if (xfer->pins != 0) return;
  }
  Delete(xfer);
}

}  // namespace

XferPin::XferPin(const QelHandle* handle) {
  std::lock_guard guard(LifetimeGuard());
  auto* record = static_cast<XferRecord*>(HandleRecordOf(handle, kQelTagTransfer));
  // An object already marked released yields an empty pin, just like an unknown handle.
  if (record == nullptr || record->object == nullptr || record->object->released) return;
  xfer_ = record->object;
  ++xfer_->pins;
}

XferPin::~XferPin() {
  if (xfer_ == nullptr) return;
  {
    std::lock_guard guard(LifetimeGuard());
    // Only the last pin of a released object deletes it, and it does so after the guard is given
    // back.
    if (--xfer_->pins != 0 || !xfer_->released) return;
  }
  Delete(xfer_);
}

// Each of the free functions accepts null. They free the children before the parent.
void XferFreePair(XferPair* pair) {
  if (pair == nullptr) return;
  delete pair->backEnd;
  delete pair;
}

void XferFreeGroup(XferDestinationGroup* group) {
  if (group == nullptr) return;
  for (XferPair* pair = group->first; pair != nullptr;) {
    XferPair* next = pair->next;
    XferFreePair(pair);
    pair = next;
  }
  delete group;
}

void XferFreeSource(XferSource* source) {
  if (source == nullptr) return;
  for (XferDestinationGroup* group = source->groups; group != nullptr;) {
    XferDestinationGroup* next = group->next;
    XferFreeGroup(group);
    group = next;
  }
  for (XferSourceHandle* handle = source->handles; handle != nullptr;) {
    XferSourceHandle* next = handle->next;
    delete handle;
    handle = next;
  }
  delete source;
}

QelStatus XferBadHandle() {
  ManReportStatus(kXferBadHandle, __FILE__, __LINE__);
  return kXferBadHandle;
}

// Unlike XferPin, this neither pins nor locks the object it returns.
XferObject* XferObjectOf(const QelHandle* xfer) {
  auto* record = static_cast<XferRecord*>(HandleRecordOf(xfer, kQelTagTransfer));
  if (record != nullptr && record->object != nullptr) return record->object;
  ManReportStatus(kXferBadHandle, __FILE__, __LINE__);
  return nullptr;
}

QelStatus XferNew(const QelHandle* server, const QelHandle* source, std::uint32_t sourceIndex,
                  const QelHandle* destination, std::uint32_t destinationIndex, const XferPairDesc* desc,
                  QelHandle** out) {
  // `*out` is cleared first, so every later failure leaves it null.
  if (out == nullptr) return XferStatus(4, kXferKindNullArgument);
  *out = nullptr;
  if (!XferHandleHasTag(source)) return XferStatus(1, kXferKindEmptyArgument);
  if (!XferHandleHasTag(destination)) return XferStatus(2, kXferKindEmptyArgument);
  auto* xfer = new (std::nothrow) XferObject;
  auto* record = new (std::nothrow) XferRecord;
  // If either allocation fails, both are deleted (deleting null is harmless), so nothing leaks.
  if (xfer == nullptr || record == nullptr) {
    delete xfer;
    delete record;
    return kXferNoMemory;
  }
  xfer->record = record;
  record->object = xfer;
  ClearRecord(record);
  xfer->handle = QelHandle{};
  xfer->handle.server = HandleIsReadable(server) ? server->server : 0;
  xfer->handle.record = reinterpret_cast<std::uintptr_t>(record);
  xfer->handle.tag = kQelTagTransfer;
  // `self` holds the address of the handle inside the object, which is the same pointer returned
  // through `out`.
  xfer->handle.self = reinterpret_cast<std::uintptr_t>(&xfer->handle);
  // The record is registered before its first pair is added. On failure, DestroyObject removes it
  // again, and with no pins the object is deleted at once.
  HandleRegistryAdd(kQelTagTransfer, record);
  const QelStatus status = XferObjectAddPair(xfer, source, sourceIndex, destination, destinationIndex, desc);
  if (status != QEL_OK) {
    DestroyObject(xfer);
    return status;
  }
  *out = &xfer->handle;
  return QEL_OK;
}

QelStatus XferNewShort(const QelHandle* server, const QelHandle* source, const QelHandle* destination,
                       const XferPairDesc* desc, QelHandle** out) {
  return XferNew(server, source, 0, destination, 0, desc, out);
}

QelStatus XferReset(const QelHandle* handle) {
  const XferPin xfer(handle);
  if (!xfer) return XferBadHandle();
  // The lock is declared after the pin, so it is released before the pin.
  std::lock_guard lock(xfer.get()->lock);
  return ResetLocked(xfer.get());
}

QelStatus XferRelease(const QelHandle* handle) {
  const XferPin xfer(handle);
  if (!xfer) return XferBadHandle();
  std::lock_guard lock(xfer.get()->lock);
  if (const QelStatus status = ResetLocked(xfer.get()); status != QEL_OK) return status;
  // A road waiting on it meanwhile finds it released once it has the lock again.
  DestroyObject(xfer.get());
  return QEL_OK;
}

bool XferGiveBackClient(const plat::ProcessIdentity& client) {
  bool whole = true;
  // Each as its client's release would: stopped, disconnected (its place and
  // stages given back), released.
  for (const void* record : HandleRegistryRecordsOf(kQelTagTransfer, client)) {
    const QelHandle xfer = HandleOfRecord(kQelTagTransfer, record);
    // Every transfer is released even after a failure. `whole` becomes false if any release fails.
    whole = XferRelease(&xfer) == QEL_OK && whole;
  }
  return whole;
}

QelStatus XferNullCommand(const QelHandle* handle) {
  // The index that IsHandleValid writes is discarded. Only its status is returned.
  std::uint32_t index = 0;
  return IsHandleValid(handle, &index);
}
