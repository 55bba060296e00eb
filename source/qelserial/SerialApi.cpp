/*
 * Serves the serial-port calls of one process against ports that several processes share.
 * SerialInit fetches a function table that does the port work, and SerialFree drops it; every
 * other call returns kSerialNoTable while it is null. Each open port is a SerialObject (handle
 * plus record) held in a per-process map keyed by the record's address, while a shared table holds
 * each board's port slots with owner, open count, stamp and handle. Open claims the slot,
 * registers the object and applies default settings, and the last close undoes all of that.
 * Handlers look objects up through Found and hold a shared_ptr, so a concurrent close frees the
 * object only after they finish.
 */
#include "source/qelserial/SerialApi.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "firmware/win32/QuilletShared.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/qelserial/SerialShared.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

// Capability ids in the order of record.caps; SerialSetPrm also uses an index here to pick both
// its kAllowed mask and the prms entry it updates.
constexpr std::uint32_t kCapIds[5] = {0x4, 0x10004, 0x20004, 0x30004, 0x40004};
// Parameter ids in the order of record.prms; 0x50004 and 0x60004 can be read but SerialSetPrm
// refuses them.
constexpr std::uint32_t kPrmIds[7] = {0x4, 0x10004, 0x20004, 0x30004, 0x40004, 0x50004, 0x60004};
// Word offsets into the shared defaults where Reset starts copying caps and prms.
constexpr std::uint32_t kCapWords = 9, kPrmWords = 14;

// The handle object and its record, kept together, and the client it was
// opened for; a handler holds a reference while it uses them, so a close
// meanwhile frees them only after.
struct SerialObject {
  // Its address is the key in Objects::live and the record pointer carried inside the handle.
  SerialPortRecord record;
  QelHandle handle;
  // First index into Shared().ports, set from the server handle by BoardOf.
  std::uint32_t board;
  // The requesting process, used by ReleasePorts to pick one client's objects.
  plat::ProcessIdentity client;
};

struct Objects {
  std::mutex guard;
  // Filled by SerialOpen and emptied by Forget; guard protects this map only.
  std::map<const SerialPortRecord*, std::shared_ptr<SerialObject>> live;
};
Objects& Local() {
  // Created on first use and never deleted.
  static auto* objects = new Objects;
  return *objects;
}

const SerialFunctionTable* g_table = nullptr;
// Comes from the shared stamps counter, so each instance gets its own value; a slot carrying it
// was opened by this instance.
std::uint32_t g_stamp = 0;  // this instance's
// Opens and closes of this process, one at a time (reads and writes go on meanwhile).
std::mutex g_change;

SerialSharedTable& Shared() { return QuilletGetSharedData()->serial; }

// Tags failures with the serial module bits; QEL_OK passes through unchanged.
QelStatus Module(QelStatus status) { return status == QEL_OK ? QEL_OK : status | kSerialModule; }

std::shared_ptr<SerialObject> Find(const QelHandle* handle) {
  // Only a handle tagged as a serial port yields a record; the record must also still be in live,
  // so a closed handle fails.
  const auto* record = static_cast<const SerialPortRecord*>(HandleRecordOf(handle, kQelTagSerialPort));
  if (record == nullptr) return nullptr;
  Objects& objects = Local();
  const std::lock_guard lock(objects.guard);
  const auto found = objects.live.find(record);
  if (found == objects.live.end()) return nullptr;
  // Returns a copy, so the object stays alive after the lock is released.
  return found->second;
}

// The handle's object, or the logged status of a bad handle.
QelStatus Found(const QelHandle* handle, std::shared_ptr<SerialObject>* object) {
  *object = g_table != nullptr ? Find(handle) : nullptr;
  if (*object != nullptr) return QEL_OK;
  ManReportStatus(kSerialBadHandle, __FILE__, __LINE__);
  return kSerialBadHandle;
}

SerialPortSlot& SlotOf(const SerialObject& object) { return Shared().ports[object.board][object.record.port]; }

void Forget(const std::shared_ptr<SerialObject>& object) {
  HandleRegistryRemove(kQelTagSerialPort, &object->record);
  Objects& objects = Local();
  const std::lock_guard lock(objects.guard);
  objects.live.erase(&object->record);
}

// The table's close runs first; if it fails, the failure is reported but the slot bookkeeping
// still goes ahead.
QelStatus CloseObject(const std::shared_ptr<SerialObject>& object) {
  const QelStatus closed = g_table->close(&object->handle);
  if (closed != QEL_OK) ManReportStatus(Module(closed), __FILE__, __LINE__);
  SerialPortSlot& slot = SlotOf(*object);
  // A slot whose count is already zero was cleared before, so nothing is decremented twice.
  if (slot.openCount == 0) return Module(closed);
  if (--slot.openCount != 0) return Module(closed);
  // Only the last close forgets the object and releases ownership, and the stamp set to 0 stops
  // ReleasePorts' loop.
  Forget(object);
  slot.handle = 0;
  slot.stamp = 0;
  QelOwnerRelease(slot.owner);
  return Module(closed);
}

QelStatus Reset(SerialObject& object) {
  const SerialSettings& defaults = Shared().defaults;
  // Copies caps and prms from the shared defaults loaded at the first SerialInit, then pushes them
  // to the port.
  std::memcpy(object.record.caps, &defaults.words[kCapWords], sizeof object.record.caps);
  std::memcpy(object.record.prms, &defaults.words[kPrmWords], sizeof object.record.prms);
  return Module(g_table->applySettings(&object.handle, &object.record));
}

int IndexOf(const std::uint32_t (&ids)[5], std::uint32_t id) {
  for (int i = 0; i < 5; ++i)
    if (ids[i] == id) return i;
  return -1;
}

// Puts bits 16–27 of the id at bit 8 above the kind, e.g. id 0x30004 with kind 0x2B gives
// kSerialModule | 0x32B.
QelStatus Unknown(std::uint32_t id, QelStatus kind) { return kSerialModule | ((id >> 16) & 0xFFF) << 8 | kind; }

// The board a server handle names.
bool BoardOf(const QelHandle* server, std::uint32_t* board) {
  std::uint32_t index = 0;
  // IsHandleValid gives a 1-based index: 1 is board 0, and 0 or anything above kSerialBoards is
  // refused.
  if (server == nullptr || IsHandleValid(server, &index) != QEL_OK || index == 0 || index > kSerialBoards)
    return false;
  *board = index - 1;
  return true;
}

// Takes the port for this process; a dead owner's port is taken over.
QelStatus Claim(std::uint32_t board, std::uint32_t port) {
  SerialPortSlot& slot = Shared().ports[board][port];
  std::int32_t dead = 0;
  switch (QelOwnerClaim(slot.owner, &dead)) {
    // Another living process owns the port.
    case QelClaim::kHeld: return kSerialInUse;
    case QelClaim::kTakenFromDead:
      LogPutLog(kQelLogNotice, __FILE__, __LINE__,
                "QELSERIAL: serial port released for abnormally terminated process (ProcessId = %d)", dead);
      break;
    case QelClaim::kTaken: break;
  }
  // Clears counts a dead owner left behind, so the new open starts from zero.
  slot.openCount = 0;
  slot.stamp = 0;
  slot.handle = 0;
  return QEL_OK;
}

}  // namespace

QelStatus SerialInit() {
  g_table = YatGetSerialInterface();
  if (g_table == nullptr) return kSerialNoTable;
  SerialSharedTable& shared = Shared();
  // fetch_add returns the old value, so the +1 gives this instance the counter's new value.
  g_stamp = shared.stamps.fetch_add(1) + 1;
  // Only the first user clears every slot and loads defaults; later users keep the state already
  // shared.
  if (shared.users.fetch_add(1) + 1 == 1) {
    for (auto& board : shared.ports)
      for (SerialPortSlot& slot : board) {
        slot.owner.store(0);
        slot.openCount = 0;
        slot.stamp = 0;
        slot.handle = 0;
      }
    shared.defaults = {};
    if (const QelStatus status = g_table->defaultSettings(&shared.defaults); status != QEL_OK) return Module(status);
  }
  return Module(g_table->start());
}

QelStatus SerialFree() {
  if (g_table == nullptr) return QEL_OK;
  SerialSharedTable& shared = Shared();
  // Counts this instance out before releasing, so when `last` is set no other instance uses the
  // shared table.
  const bool last = shared.users.fetch_sub(1) - 1 <= 0;
  QelStatus status = SerialReleaseProcessPorts();
  const QelStatus ended = g_table->end(g_table);
  // A failed release takes precedence over the status of end.
  if (status == QEL_OK) status = Module(ended);
  // Once no users remain, defaults and each slot's handle and owner are cleared for the next first
  // user.
  if (last) {
    shared.defaults = {};
    for (auto& board : shared.ports)
      for (SerialPortSlot& slot : board) {
        slot.handle = 0;
        slot.owner.store(0);
      }
  }
  g_table = nullptr;
  return status;
}

namespace {

// Closes the ports this instance opened (for `client` alone when named).
void ReleasePorts(const plat::ProcessIdentity* client) {
  // Holding g_change keeps opens and closes from interleaving with the release.
  const std::lock_guard change(g_change);
  std::vector<std::shared_ptr<SerialObject>> open;
  {
    Objects& objects = Local();
    const std::lock_guard lock(objects.guard);
    // Objects are collected under guard and closed after it is dropped, because CloseObject takes
    // guard again through Forget.
    for (const auto& [record, object] : objects.live)
      if (client == nullptr || QelSameProcess(object->client, *client)) open.push_back(object);
  }
  // Closes until the count reaches zero; the stamp check skips slots that no longer carry this
  // instance's stamp.
  for (const std::shared_ptr<SerialObject>& object : open) {
    const SerialPortSlot& slot = SlotOf(*object);
    while (slot.stamp == g_stamp && slot.openCount != 0) CloseObject(object);
  }
}

}  // namespace

QelStatus SerialReleaseProcessPorts() {
  if (g_table == nullptr) return kSerialNoTable;
  // The table releases its own ports first, then this instance's objects are closed.
  const QelStatus released = g_table->releasePorts();
  ReleasePorts(nullptr);
  return Module(released);
}

QelStatus SerialReleaseClientPorts() {
  if (g_table == nullptr) return kSerialNoTable;
  // Only the requesting client's objects are closed, and the result is always QEL_OK.
  const plat::ProcessIdentity client = QelRequestClient();
  ReleasePorts(&client);
  return QEL_OK;
}

bool SerialGiveBackClient(const plat::ProcessIdentity& client) {
  if (g_table != nullptr) ReleasePorts(&client);
  return true;
}

QelStatus SerialGetPortCount(const void* identifier, std::uint32_t* count) {
  if (g_table == nullptr) return kSerialNoTable;
  if (count == nullptr) return kSerialNullOutput;
  return Module(g_table->portCount(identifier, count));
}

QelStatus SerialOpen(const QelHandle* server, std::uint32_t port, QelHandle* out) {
  if (out == nullptr) return kSerialNullOutput;
  // Zeroed before any check, so each failure after the null test leaves a zeroed handle.
  std::memset(out, 0, sizeof *out);
  if (g_table == nullptr) return kSerialNoTable;
  const QelHandle* local = GetLocalServerHandle();
  // With no server given, the local server handle is used.
  if (server == nullptr) server = local;
  std::uint32_t board = 0;
  if (!BoardOf(server, &board)) return kSerialNoSuchServer;
  if (port >= kSerialPortsPerBoard) return kSerialNoSuchPort;
  const std::lock_guard change(g_change);
  if (const QelStatus status = Claim(board, port); status != QEL_OK) return status;
  SerialPortSlot& slot = Shared().ports[board][port];
  std::shared_ptr<SerialObject> object(new (std::nothrow) SerialObject{});
  // The claim taken just above is given back, so a failed allocation leaves the port free.
  if (object == nullptr) {
    QelOwnerRelease(slot.owner);
    return kSerialNoMemory;
  }
  std::memcpy(object->record.server, server, sizeof object->record.server);
  object->record.port = port;
  object->board = board;
  object->client = QelRequestClient();
  // The handle points at its own record and at itself; its server field comes from the local
  // server when one exists.
  object->handle = QelHandle{local != nullptr ? local->server : server->server, 0, 0,
                             reinterpret_cast<std::uintptr_t>(&object->record), kQelTagSerialPort,
                             reinterpret_cast<std::uintptr_t>(&object->handle)};
  {
    Objects& objects = Local();
    const std::lock_guard lock(objects.guard);
    objects.live[&object->record] = object;
  }
  // Registered and counted before the table open, so a failure below can undo everything through
  // CloseObject.
  HandleRegistryAdd(kQelTagSerialPort, &object->record);
  slot.handle = reinterpret_cast<std::uintptr_t>(&object->handle);
  ++slot.openCount;
  slot.stamp = g_stamp;
  QelStatus status = Module(g_table->open(&object->handle, server, port));
  // A port that opened gets the default settings at once; if either step fails, the port is closed
  // again.
  if (status == QEL_OK) status = Reset(*object);
  if (status != QEL_OK) {
    CloseObject(object);
    return status;
  }
  *out = object->handle;
  return QEL_OK;
}

QelStatus SerialOpenResolved(const void* identifier, bool alternate, QelHandle* out) {
  if (out == nullptr) return kSerialNullOutput;
  std::memset(out, 0, sizeof *out);
  if (g_table == nullptr) return kSerialNoTable;
  QelHandle server{};
  std::uint32_t port = 0;
  // `alternate` picks which resolver maps the identifier to a server and port.
  const QelStatus status = (alternate ? g_table->resolveAlt : g_table->resolve)(identifier, &server, &port);
  if (status != QEL_OK) return Module(status);
  return SerialOpen(&server, port, out);
}

QelStatus SerialClose(const QelHandle* handle) {
  std::shared_ptr<SerialObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  const std::lock_guard change(g_change);
  // The lookup is repeated under g_change because Found ran without it.
  if (Find(handle) == nullptr) return kSerialBadHandle;  // closed by another thread meanwhile
  return CloseObject(object);
}

QelStatus SerialResetSettings(const QelHandle* handle) {
  std::shared_ptr<SerialObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  return Reset(*object);
}

QelStatus SerialGetCap(const QelHandle* handle, std::uint32_t id, void* out) {
  std::shared_ptr<SerialObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  // The handle is checked first, so a bad handle is reported even with a null output.
  if (out == nullptr) return kSerialNullOutput;
  const int index = IndexOf(kCapIds, id);
  if (index < 0) return Unknown(id, 0x1E);
  std::memcpy(out, &object->record.caps[index], sizeof(std::uint32_t));
  return QEL_OK;
}

QelStatus SerialGetPrm(const QelHandle* handle, std::uint32_t id, void* out) {
  std::shared_ptr<SerialObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  if (out == nullptr) return kSerialNullOutput;
  for (int i = 0; i < 7; ++i) {
    if (kPrmIds[i] != id) continue;
    std::memcpy(out, &object->record.prms[i], sizeof(std::uint32_t));
    return QEL_OK;
  }
  return Unknown(id, 0x28);
}

QelStatus SerialSetPrm(const QelHandle* handle, std::uint32_t id, std::uint32_t value) {
  std::shared_ptr<SerialObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  // E.g. id 0x50004 gives kSerialModule | 0x52C.
  if (id == 0x50004 || id == 0x60004) return Unknown(id, 0x2C);
  const int index = IndexOf(kCapIds, id);
  if (index < 0) return Unknown(id, 0x28);
  // Allowed bits for each kCapIds index, in that order.
  constexpr std::uint32_t kAllowed[5] = {0x3FFF, 0x1F, 0x1F, 7, 7};
  // Exactly one bit must be set: for id 0x30004, 4 passes, 5 fails with two bits and 8 fails
  // outside mask 7, each giving kSerialModule | 0x32B.
  const bool oneFlag = value != 0 && (value & (value - 1)) == 0;
  if (!oneFlag || (value & ~kAllowed[index]) != 0) return Unknown(id, 0x2B);
  if (const QelStatus status = g_table->setPrm(&object->handle, id, value); status != QEL_OK) return Module(status);
  // The record changes only after the table accepted the value.
  object->record.prms[index] = value;
  return QEL_OK;
}

QelStatus SerialRead(const QelHandle* handle, void* buffer, std::uint32_t size, std::uint32_t* count,
                     std::uint32_t timeout) {
  std::shared_ptr<SerialObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  // Reads larger than kSerialLargestRead are refused before they reach the table.
  if (size > kSerialLargestRead) return kSerialReadTooLarge;
  return Module(g_table->read(&object->handle, buffer, size, count, timeout));
}

QelStatus SerialWrite(const QelHandle* handle, const void* buffer, std::uint32_t size, std::uint32_t* count,
                      std::uint32_t timeout) {
  std::shared_ptr<SerialObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  return Module(g_table->write(&object->handle, buffer, size, count, timeout));
}
