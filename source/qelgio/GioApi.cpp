/*
 * Opens, configures and drives general I/O units on behalf of client processes. Each opened unit
 * gets a heap GioObject that holds its record and its handle, kept in a process-wide map keyed by
 * the record's address. Ownership, descriptions and the last written line state live in a per
 * board and unit-type block in shared data. GioInitAll must run first: it loads the function
 * table, and the first user of each board initialises its block. Opens, closes and changes are
 * serialised by g_change, while the map has its own mutex. Every hardware access goes through the
 * function table.
 */
#include "source/qelgio/GioApi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "firmware/win32/QuilletShared.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelClassEventThread.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/qelgio/GioShared.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

// Only unit type 0 works through the function table; ServerBoard gives any server tagged as
// secondary acquisition type 1 and answers kGioNoTable for it.
constexpr std::uint32_t kTypeWithTable = 0;
constexpr std::uint32_t kLabelCap = 0x80;
// GioGetCap writes the label for kLabelCap into the caller's buffer with snprintf, so that buffer
// must hold this many bytes.
constexpr std::uint32_t kLabelSize = 128;

// The handle object and the unit record behind it, kept together, and the
// client it was opened for.
struct GioObject {
  // The map key and the handle's record field are both &record, and the handle stores its own
  // address too. The object must therefore stay at one address, which the shared_ptr heap
  // allocation keeps.
  GioUnitDescription record;
  QelHandle handle;
  std::uint32_t board, type, unit;
  plat::ProcessIdentity client;
};

struct Objects {
  std::mutex guard;
  // The guard protects only this map; the hardware and the shared block are serialised by
  // g_change.
  std::map<const GioUnitDescription*, std::shared_ptr<GioObject>> live;
};
// Never destroyed, so lookups made during process exit still find a valid map.
Objects& Local() {
  static auto* objects = new Objects;
  return *objects;
}

// Set by GioInitAll; while it is null, Found rejects every handle and both release functions
// return at once.
const GioFunctionTable* g_table = nullptr;
std::uint32_t g_boardCount = 0;
// Opens, closes and changes of this process's units, one at a time.
std::recursive_mutex g_change;

GioUnitBlock& Block(std::uint32_t board, std::uint32_t type) {
  // Shared across processes and laid out board-major: the entry of (board, type) is board *
  // kGioTypes + type.
  return QuilletGetSharedData()->gio.blocks[board * kGioTypes + type];
}

QelStatus Module(QelStatus status) { return status == QEL_OK ? QEL_OK : status | kGioModule; }
// Puts the parameter index, bits 16 to 27 of id, into bits 8 to 19 of the status. For example, id
// 0x50004 with kind 0x46 gives kGioModule | 0x546.
QelStatus Kind(std::uint32_t id, QelStatus kind) { return kGioModule | ((id >> 16) & 0xFFF) << 8 | kind; }

std::uint32_t LineMask(const GioUnitDescription& d) {
  // The line count is capped at 31 so the shift stays inside 32 bits: 8 lines give 0xFF, and 0
  // lines give 0.
  const std::uint32_t lines = std::min<std::uint32_t>(d.words[kGioWordLineCount], 31);
  return (1u << lines) - 1;
}

// The board and unit type a server handle names.
QelStatus ServerBoard(const QelHandle* server, std::uint32_t* board, std::uint32_t* type) {
  if (server == nullptr) server = GetLocalServerHandle();
  std::uint32_t index = 0;
  // Host and F8 servers map to board 0, and others to their handle index minus one; index 3 gives
  // board 2.
  if (server == nullptr || IsHandleValid(server, &index) != QEL_OK) return kGioBadBoard;
  *board = HandleIsHostServer(server) || HandleIsServerF8(server) ? 0 : index - 1;
  *type = HandleHasTag(server, kQelTagSecondaryAcq) ? 1 : kTypeWithTable;
  if (*board >= kGioBoards) return kGioBadBoard;
  return *type == kTypeWithTable && g_table != nullptr ? QEL_OK : kGioNoTable;
}

// Returns a shared_ptr copy, so the object stays alive after the map lock is released, even if
// another thread closes it.
std::shared_ptr<GioObject> Find(const QelHandle* handle) {
  const auto* record = static_cast<const GioUnitDescription*>(HandleRecordOf(handle, kQelTagGeneralIo));
  if (record == nullptr) return nullptr;
  Objects& objects = Local();
  const std::lock_guard lock(objects.guard);
  const auto found = objects.live.find(record);
  return found != objects.live.end() ? found->second : nullptr;
}

QelStatus Found(const QelHandle* handle, std::shared_ptr<GioObject>* object) {
  *object = g_table != nullptr ? Find(handle) : nullptr;
  if (*object != nullptr) return QEL_OK;
  ManReportStatus(kGioBadHandle, __FILE__, __LINE__);
  return kGioBadHandle;
}

// If unregisterAll fails, nothing is removed and the unit stays open. Otherwise the registry
// entry, the map entry and the shared ownership are dropped in that order, and the last shared_ptr
// reference frees the object.
QelStatus CloseObject(const std::shared_ptr<GioObject>& object) {
  if (g_table->unregisterAll != nullptr)
    if (const QelStatus status = g_table->unregisterAll(object->board, object->unit); status != QEL_OK)
      return Module(status);
  HandleRegistryRemove(kQelTagGeneralIo, &object->record);
  {
    Objects& objects = Local();
    const std::lock_guard lock(objects.guard);
    objects.live.erase(&object->record);
  }
  GioUnitBlock& block = Block(object->board, object->type);
  block.ownerHandles[object->unit] = 0;
  QelOwnerRelease(block.owners[object->unit]);
  return QEL_OK;
}

// A parameter whose slot takes the whole record: the new value goes into its
// word, and back out when the slot refuses it.
QelStatus SetThroughSlot(GioObject& object, std::uint32_t id, GioRecordOp slot, std::uint32_t word,
                         std::uint32_t value) {
  if (slot == nullptr) return Kind(id, 0x46);
  const std::uint32_t old = object.record.words[word];
  object.record.words[word] = value;
  const QelStatus status = slot(object.board, object.unit, &object.record);
  // Restores the old word so that the record keeps showing what the hardware accepted.
  if (status != QEL_OK) object.record.words[word] = old;
  return Module(status);
}

QelStatus SetPrmOf(GioObject& object, std::uint32_t id, std::uint32_t value) {
  GioUnitDescription& d = object.record;
  const std::uint32_t all = LineMask(d);
  switch (id) {
    case 0x30004:
      if ((~d.words[kGioWordInputMask] & ~value & all) != 0 || (value & ~all) != 0 ||
          (value & ~d.words[kGioWordOutputMask]) != 0)
        return 0x640032B;
      [[fallthrough]];
    case 0x400004: {
      if (g_table->checkLineWord == nullptr) return Kind(id, 0x46);
      const QelStatus status = g_table->checkLineWord(object.board, object.unit, value);
      // The line word is stored only after checkLineWord accepted it; GioWriteOutputs uses it to
      // gate writes.
      if (status == QEL_OK) d.words[kGioWordLineWord] = value;
      return Module(status);
    }
    case 0x40004: {
      if ((value & ~all) != 0 || (value & ~d.words[kGioWordSettingMask]) != 0) return 0x640042B;
      if (g_table->setOutputSetting == nullptr) return 0x6400446;
      const QelStatus status = g_table->setOutputSetting(object.board, object.unit, value);
      if (status == QEL_OK) d.words[kGioWordOutputSetting] = value;
      return Module(status);
    }
    case 0x50004: return SetThroughSlot(object, id, g_table->slot11, 18, value);
    case 0x60004: return SetThroughSlot(object, id, g_table->slot11, 19, value);
    case 0x70004: return SetThroughSlot(object, id, g_table->slot12, 20, value);
    case 0x80004: return SetThroughSlot(object, id, g_table->slot12, 21, value);
    case 0x90004: return SetThroughSlot(object, id, g_table->driverType, kGioWordDriverType, value);
    case 0xA0004: return SetThroughSlot(object, id, g_table->inputLevel, kGioWordInputLevel, value);
    case 0xB0004: return SetThroughSlot(object, id, g_table->connector, kGioWordConnector, value);
    case 0xD0004: return SetThroughSlot(object, id, g_table->powerGood, kGioWordPowerGood, value);
    case kLabelCap:
    case 0x10004:
    // These ids can only be read, so setting them fails with kind 0x2C.
    case 0xC0004: return Kind(id, 0x2C);
    default: return Kind(id, 0x28);
  }
}

// The unit's description from the shared block, the outputs initialised and
// read back as the unit's line state, the record's line word and output
// setting applied.
QelStatus Refresh(GioObject& object) {
  GioUnitBlock& block = Block(object.board, object.type);
  // Copies every word except word 0, so the unit number written at open is kept.
  std::copy(std::begin(block.descriptions[object.unit].words) + 1, std::end(block.descriptions[object.unit].words),
            std::begin(object.record.words) + 1);
  if (g_table->initOutputs != nullptr)
    if (const QelStatus status = g_table->initOutputs(object.board, object.unit); status != QEL_OK)
      return Module(status);
  // The outputs just given their first values are the state the next write starts from.
  g_table->readLines(object.board, object.unit, &block.lineStates[object.unit]);
  // The statuses of these two calls are not checked, so Refresh still returns QEL_OK if reapplying
  // the line word or the output setting fails.
  SetPrmOf(object, 0x30004, object.record.words[kGioWordLineWord]);
  SetPrmOf(object, 0x40004, object.record.words[kGioWordOutputSetting]);
  return QEL_OK;
}

// Takes the unit for this process; a dead owner's unit is taken over with
// its callbacks cleared.
QelStatus Claim(GioUnitBlock& block, std::uint32_t board, std::uint32_t unit) {
  std::int32_t dead = 0;
  switch (QelOwnerClaim(block.owners[unit], &dead)) {
    case QelClaim::kHeld: return kGioInUse;
    case QelClaim::kTakenFromDead:
      LogPutLog(kQelLogNotice, __FILE__, __LINE__,
                "QELGIO: GIO handle released for abnormally terminated process (ProcessId = %d)", dead);
      GioForgetUnitCallbacks(board, unit);
      break;
    case QelClaim::kTaken: break;
  }
  // Cleared here; GioOpen sets it to the new handle's address after the object exists.
  block.ownerHandles[unit] = 0;
  return QEL_OK;
}

void InitBoardType(std::uint32_t board, std::uint32_t type) {
  GioUnitBlock& block = Block(board, type);
  // Only the process that moves users from 0 to 1 initialises the block, and only for type 0;
  // other users just count.
  if (block.users.fetch_add(1) + 1 != 1 || type != kTypeWithTable) return;
  std::memset(block.descriptions, 0, sizeof block.descriptions);
  std::memset(block.lineStates, 0, sizeof block.lineStates);
  std::uint32_t count = kGioUnits;
  // A failing unitCount leaves the board with no units, and the result is capped at kGioUnits.
  if (g_table->unitCount != nullptr && g_table->unitCount(board, &count) != QEL_OK) count = 0;
  block.unitCount = std::min(count, kGioUnits);
  for (std::uint32_t unit = 0; unit < block.unitCount; ++unit) {
    // A failing describe, initOutputs or readLines ends the loop; units after that point keep
    // their zeroed descriptions.
    if (g_table->describe(board, unit, &block.descriptions[unit]) != QEL_OK) return;
    block.owners[unit].store(0);
    block.ownerHandles[unit] = 0;
    if (g_table->initOutputs(board, unit) != QEL_OK) return;
    if (g_table->readLines(board, unit, &block.lineStates[unit]) != QEL_OK) return;
  }
}

// Closes every unit of (board, type) that this process owns (for `client`
// alone when named) and refreshes it from the board.
QelStatus ReleaseProcessUnits(std::uint32_t board, std::uint32_t type, const plat::ProcessIdentity* client) {
  GioUnitBlock& block = Block(board, type);
  std::vector<std::shared_ptr<GioObject>> owned;
  {
    Objects& objects = Local();
    const std::lock_guard lock(objects.guard);
    // Objects are collected under the map lock and closed after it is released, because
    // CloseObject takes the same non-recursive guard.
    for (const auto& [record, object] : objects.live)
      if (object->board == board && object->type == type &&
          (client == nullptr || QelSameProcess(object->client, *client)))
        owned.push_back(object);
  }
  QelStatus first = QEL_OK;
  for (const std::shared_ptr<GioObject>& object : owned) {
    CloseObject(object);
    g_table->readLines(board, object->unit, &block.lineStates[object->unit]);
    const QelStatus status = g_table->initOutputs(board, object->unit);
    // The result is the first non-OK initOutputs status; the statuses of CloseObject and readLines
    // are not checked.
    if (first == QEL_OK) first = status;
  }
  return Module(first);
}

}  // namespace

QelStatus GioInitAll(std::uint32_t boardCount) {
  // Boards beyond kGioBoards are ignored, both here and by both release functions.
  g_boardCount = std::min(boardCount, kGioBoards);
  g_table = GetGioFunctions();
  if (g_table == nullptr) return kGioNoTable;
  for (std::uint32_t board = 0; board < g_boardCount; ++board)
    for (std::uint32_t type = 0; type < kGioTypes; ++type) InitBoardType(board, type);
  return QEL_OK;
}

// Runs at the instance's close, which holds the API lock: it is given back
// first, as a command's handler gives it back, since a unit's close may end
// the event thread, which drains under it.
QelStatus GioReleaseAll() {
  if (g_table == nullptr) return QEL_OK;
  const QelApiLockGivenBack unlocked;
  const std::lock_guard change(g_change);
  for (std::uint32_t board = 0; board < g_boardCount; ++board)
    if (const QelStatus status = ReleaseProcessUnits(board, kTypeWithTable, nullptr); status != QEL_OK) return status;
  return QEL_OK;
}

bool GioGiveBackClient(const plat::ProcessIdentity& client) {
  if (g_table == nullptr) return true;
  const std::lock_guard change(g_change);
  // Per-board statuses are not checked, and the result is always true.
  for (std::uint32_t board = 0; board < g_boardCount; ++board) ReleaseProcessUnits(board, kTypeWithTable, &client);
  return true;
}

QelStatus GioOpen(const QelHandle* server, std::uint32_t unit, QelHandle* out) {
  // The handle is zeroed first, so every failing call that got an output pointer leaves a null
  // handle.
  if (out != nullptr) std::memset(out, 0, sizeof *out);
  std::uint32_t board = 0, type = 0;
  if (const QelStatus status = ServerBoard(server, &board, &type); status != QEL_OK) return status;
  GioUnitBlock& block = Block(board, type);
  if (unit >= block.unitCount || unit >= kGioUnits) return kGioNoSuchUnit;
  if (out == nullptr) return kGioNullOutput;
  const std::lock_guard change(g_change);
  // Claiming happens under g_change, so two threads of this process cannot open the same unit at
  // once; other processes are stopped by the shared owner claim.
  if (const QelStatus status = Claim(block, board, unit); status != QEL_OK) return status;
  std::shared_ptr<GioObject> object(new (std::nothrow) GioObject{});
  if (object == nullptr) {
    // The claim is given back so the unit is not left owned without an object.
    QelOwnerRelease(block.owners[unit]);
    return kGioNoMemory;
  }
  object->record.words[kGioWordUnit] = unit;
  object->client = QelRequestClient();
  object->board = board;
  object->type = type;
  object->unit = unit;
  const QelHandle* named = server != nullptr ? server : GetLocalServerHandle();
  object->handle = QelHandle{named->server, 0, 0, reinterpret_cast<std::uintptr_t>(&object->record), kQelTagGeneralIo,
                             reinterpret_cast<std::uintptr_t>(&object->handle)};
  {
    Objects& objects = Local();
    const std::lock_guard lock(objects.guard);
    objects.live[&object->record] = object;
  }
  // The object is registered before Refresh, so a failing Refresh can undo everything through
  // CloseObject.
  HandleRegistryAdd(kQelTagGeneralIo, &object->record);
  block.ownerHandles[unit] = reinterpret_cast<std::uintptr_t>(&object->handle);
  block.lastServer = named->server;
  if (const QelStatus status = Refresh(*object); status != QEL_OK) {
    CloseObject(object);
    return status;
  }
  *out = object->handle;
  return QEL_OK;
}

QelStatus GioClose(const QelHandle* handle) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  const std::lock_guard change(g_change);
  const GioUnitBlock& block = Block(object->board, object->type);
  // Checked again under g_change: a unit that was closed meanwhile, or whose ownership moved to
  // another handle, gives kGioNoSuchUnit instead of a second close.
  if (Find(handle) == nullptr || block.ownerHandles[object->unit] != reinterpret_cast<std::uintptr_t>(&object->handle))
    return kGioNoSuchUnit;
  return CloseObject(object);
}

QelStatus GioGetUnitCount(const QelHandle* server, std::uint32_t* count) {
  std::uint32_t board = 0, type = 0;
  if (const QelStatus status = ServerBoard(server, &board, &type); status != QEL_OK) return status;
  if (count == nullptr) return kGioNullOutput;
  *count = Block(board, type).unitCount;
  return QEL_OK;
}

QelStatus GioRefreshUnit(const QelHandle* handle) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  const std::lock_guard change(g_change);
  return Refresh(*object);
}

QelStatus GioGetPrm(const QelHandle* handle, std::uint32_t id, void* out) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  if (out == nullptr) return kGioNullValue;
  // Runs without g_change. Parameter index n is read from word 1 + n, so id 0x50004 reads word 6;
  // the low 16 bits must be 4 and n at most 13.
  const std::uint32_t index = id >> 16;
  if ((id & 0xFFFF) != 4 || index > 13) return Kind(id, 0x1E);
  std::memcpy(out, &object->record.words[1 + index], sizeof(std::uint32_t));
  return QEL_OK;
}

QelStatus GioGetCap(const QelHandle* handle, std::uint32_t id, void* out) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  if (out == nullptr) return kGioNullValue;
  const std::lock_guard change(g_change);
  if (id == kLabelCap) {
    std::snprintf(static_cast<char*>(out), kLabelSize, "General I/O #%ld", static_cast<long>(object->unit));
    return QEL_OK;
  }
  const std::uint32_t index = id >> 16;
  if (id == 0xD0004) return Kind(id, 0x46);
  // Only indexes 1 and 3 to 12 are capabilities. 0xD0004 is answered with kind 0x46 before this
  // generic check would give 0x28.
  if ((id & 0xFFFF) != 4 || index == 0 || index == 2 || index > 12) return Kind(id, 0x28);
  // Index 12 is read fresh from the board into the record before it is copied out.
  if (index == 0xC) {
    if (g_table->readFault == nullptr) return Kind(id, 0x46);
    if (const QelStatus status = g_table->readFault(object->board, object->unit, &object->record);
        status != QEL_OK)
      return Module(status);
  }
  // Index 1 maps to word 15, and index n from 3 to 12 maps to word 13 + n; for example, 0x50004
  // reads word 18.
  const std::uint32_t word = index == 1 ? 15 : 16 + (index - 3);
  std::memcpy(out, &object->record.words[word], sizeof(std::uint32_t));
  return QEL_OK;
}

QelStatus GioSetPrm(const QelHandle* handle, std::uint32_t id, std::uint32_t value) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  const std::lock_guard change(g_change);
  return SetPrmOf(*object, id, value);
}

QelStatus GioReadInputs(const QelHandle* handle, std::uint32_t* value) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  if (value == nullptr) return kGioNullValue;
  const QelStatus status = g_table->readLines(object->board, object->unit, value);
  *value &= LineMask(object->record);
  return Module(status);
}

QelStatus GioWriteOutputs(const QelHandle* handle, std::uint32_t mask, std::uint32_t value) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  const std::lock_guard change(g_change);
  mask &= LineMask(object->record);
  // Writing to any line that the line word does not enable is refused, after the mask has been
  // limited to the unit's lines.
  if ((mask & ~object->record.words[kGioWordLineWord]) != 0) return 0x6400235;
  std::uint32_t& state = Block(object->board, object->type).lineStates[object->unit];
  // Lines outside the mask keep their shared last state. For state 0b1010, mask 0b0011 and value
  // 0b0001, the result is 0b1001.
  const std::uint32_t lines = (state & ~mask) | (value & mask);
  if (const QelStatus status = g_table->writeOutputs(object->board, object->unit, lines); status != QEL_OK)
    return Module(status);
  // The shared state is updated only after a successful write, so it keeps matching the hardware.
  state = lines;
  return QEL_OK;
}

QelStatus GioReleaseServerUnits(const QelHandle* server) {
  std::uint32_t board = 0, type = 0;
  if (const QelStatus status = ServerBoard(server, &board, &type); status != QEL_OK) return status;
  const std::lock_guard change(g_change);
  const plat::ProcessIdentity client = QelRequestClient();
  // Closes only the units that the requesting client opened on that server's board and type.
  return ReleaseProcessUnits(board, type, &client);
}

QelStatus GioRegisterCallback(const QelHandle* handle, std::uint32_t kind, std::uint32_t lines, std::uint64_t function,
                              std::uint64_t context, const void* descriptor) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  // The kind must share at least one bit with the unit's event kinds; the checks run in this
  // order, and each returns its own status.
  if ((kind & object->record.words[kGioWordEventKinds]) == 0) return 0x6400235;
  if (lines == 0) return 0x6400335;
  if (function == 0) return 0x6400436;
  if (g_table->registerCallback == nullptr) return kGioNotSupported;
  const std::lock_guard change(g_change);
  // A unit closed meanwhile (by the instance's close, say) routes nothing.
  if (Find(handle) != object) return kGioNoSuchUnit;
  return Module(g_table->registerCallback(object->board, object->unit, kind, lines, function, context, descriptor));
}

QelStatus GioUnregisterCallback(const QelHandle* handle, std::uint64_t function) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  if (function == 0) return kGioNullOutput;
  if (g_table->unregisterCallback == nullptr) return kGioNotSupported;
  const std::lock_guard change(g_change);
  return Module(g_table->unregisterCallback(object->board, object->unit, function));
}

QelStatus GioSetDeviceValue(const QelHandle* handle, std::uint32_t first, std::uint32_t second) {
  std::shared_ptr<GioObject> object;
  if (const QelStatus status = Found(handle, &object); status != QEL_OK) return status;
  // A table without deviceValue makes this call succeed without doing anything.
  if (g_table->deviceValue == nullptr) return QEL_OK;
  const std::lock_guard change(g_change);
  return Module(g_table->deviceValue(object->board, object->unit, first, second));
}
