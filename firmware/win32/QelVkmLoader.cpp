/*
 * Binds the device-control module's function table into one process-wide record and sends every
 * wrapper through a single call path. Binding runs under a recursive guard, at most once until
 * UnloadVkmModule resets the flags, and a wrapper's first call does the load itself when nobody
 * tried yet. Each call enters a call gate before the guard is released and stays in it until the
 * entry returns. An unload therefore drops the entries first and then waits for running calls to
 * drain before it frees the module. A handle found already loaded is forgotten on unload but not
 * freed.
 */
#include "firmware/win32/QelVkmLoader.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/processes/process_lifetime.h"
#include "qellib/QelCallGate.h"
#include "qellib/QelLog.h"

namespace {

constexpr std::uint32_t kLabelSize = 260;

struct VkmBinding {
  // Name used in the log lines once a bind supplied one; it is kept across unloads and only
  // overwritten.
  char label[kLabelSize];
  plat::ModuleHandle module;
  // True only when load_library here produced the module, which makes it this code's to free on
  // unload.
  bool loadedHere;
  // Set by the first bind or by a failed load; while it is set, calls do not try to load again and
  // BindLocked returns false at once.
  bool attempted;
  // True once the table was fetched; VkmModuleIsBound reads it without the guard.
  bool bound;
  QelDevManCtrlInterface table;    // as the module handed it out
  QelDevManCtrlInterface entries;  // the 22 slots used (slot 4 stays null)
};

// constinit makes it zero before any dynamic initialiser runs, so calls from other static objects
// see an empty binding.
constinit VkmBinding g_vkm{};

// Each call runs inside the gate, so that an unload unmaps no code a call is in.
QelCallGate& Gate() {
  // Allocated once and never deleted in this file.
  static auto* gate = plat::keep_for_process(new QelCallGate);
  return *gate;
}

// The binding is loaded, bound and forgotten under this guard, taken alone
// (recursive: a module unloading under it may call back into the binding):
// message threads may ask for an entry while the instance opens or closes.
std::recursive_mutex& Guard() {
  static auto* guard = plat::keep_for_process(new std::recursive_mutex);
  return *guard;
}

bool LoadLocked();
bool BindLocked(const char* label);

// Falls back to the loader label until a bind supplies one.
const char* Label() { return g_vkm.label[0] != '\0' ? g_vkm.label : kVkmLoaderLabel; }

// Clears both copies of the table; the handle and the flags are left to the caller.
void ForgetEntries() {
  g_vkm.table = {};
  g_vkm.entries = {};
}

// The entries go first; the module is unmapped once no call runs in it, or
// stays mapped, with the process, when a call never leaves it. Callers count
// themselves in under the guard, so none waits for it while this drains.
void FreeLocked() {
  ForgetEntries();
  // The module is freed only when the drain reports that every call has left; otherwise
  // UnloadVkmModule drops the handle while the module stays mapped.
  if (QelCallGateDrain(Gate())) plat::free_library(g_vkm.module);
}

// Runs the named entry, binding the module first when nobody tried yet.
template <typename Fn, typename... Args>
std::uint32_t CallEntry(Fn QelDevManCtrlInterface::*slot, const char* name, Args... args) {
  // Emplaced under the guard but destroyed only when this function returns, so the module counts
  // as busy for the whole call, the missing-entry path included.
  std::optional<QelGatedCall> call;
  Fn entry = nullptr;
  {
    std::lock_guard guard(Guard());
    // After a failed attempt this stays skipped until UnloadVkmModule clears attempted, so a
    // missing module costs one load try and then one log line per call.
    if (g_vkm.module == nullptr && !g_vkm.attempted) LoadLocked();
    call.emplace(Gate());
    // Copied under the guard; the entry itself runs without the guard, so concurrent calls into
    // the module do not serialise on it.
    entry = g_vkm.entries.*slot;
  }
  if (entry == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Function %s not found in %s", Label(), name, kVkmModuleName);
    return kVkmEntryMissing;
  }
  // Arguments are taken by value and passed on unchanged.
  return entry(args...);
}

// If the module was loaded here already, returns whether the earlier bind succeeded instead of
// loading a second time.
bool LoadLocked() {
  // A message thread's first call may have loaded it already.
  if (g_vkm.module != nullptr && g_vkm.loadedHere) return g_vkm.bound;
  plat::ModuleHandle module = plat::load_library(kVkmModuleName);
  if (module == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Cannot load module \"%s\" Error 0x%08X", Label(),
              kVkmModuleName, static_cast<unsigned>(plat::last_error()));
    // Set only on failure; after a successful load, BindLocked sets it.
    g_vkm.attempted = true;
    return false;
  }
  g_vkm.module = module;
  g_vkm.loadedHere = true;
  // A null label keeps whatever label is already set.
  return BindLocked(nullptr);
}

bool BindLocked(const char* label) {
  // Copied before the attempted check, so a late call still renames the log lines; longer labels
  // are truncated to fit.
  if (label != nullptr) std::snprintf(g_vkm.label, sizeof g_vkm.label, "%s", label);
  if (g_vkm.attempted) return false;
  g_vkm.attempted = true;
  // Without a load here, a copy already loaded in the process is used; its handle stays unowned.
  if (g_vkm.module == nullptr) g_vkm.module = plat::find_loaded_library(kVkmModuleName);
  if (g_vkm.module == nullptr) return false;
  const auto getInterface = reinterpret_cast<QelDevManCtrlGetInterfaceFn>(
      plat::get_proc_address(g_vkm.module, kQelDevManCtrlGetInterfaceName));
  if (getInterface == nullptr) return false;
  QelDevManCtrlInterface table{};
  // The table's byte size tells the module how much to fill; a nonzero answer means failure and
  // leaves the binding unbound.
  if (getInterface(&table, sizeof table) != 0) return false;
  g_vkm.table = table;
  g_vkm.entries = table;
  // Cleared in entries only; table keeps the module's pointer as it was handed out.
  g_vkm.entries.QelGetNbSubDevice = nullptr;
  g_vkm.bound = true;
  return true;
}

}  // namespace

bool LoadVkmModule() {
  std::lock_guard guard(Guard());
  return LoadLocked();
}

bool BindDevManCtrlInterface(const char* label) {
  std::lock_guard guard(Guard());
  return BindLocked(label);
}

void UnloadVkmModule() {
  std::lock_guard guard(Guard());
  // A module found already loaded is only forgotten; the flags reset either way, so the next call
  // or load starts afresh.
  if (g_vkm.module != nullptr && g_vkm.loadedHere) FreeLocked();
  g_vkm.module = nullptr;
  g_vkm.loadedHere = false;
  g_vkm.attempted = false;
  g_vkm.bound = false;
  ForgetEntries();
}

// Reads the flag without the guard, so the answer may be stale by the time it is used.
bool VkmModuleIsBound() { return g_vkm.bound; }

// #name feeds the log line; the macro needs at least one argument after the name.
#define QEL_VKM_CALL(name, ...) CallEntry(&QelDevManCtrlInterface::name, #name, __VA_ARGS__)

std::uint32_t QelInitBoard(std::uint32_t* boardCount) { return QEL_VKM_CALL(QelInitBoard, boardCount); }
// With no arguments, the macro would leave a trailing comma in the call, so CallEntry is written
// out.
std::uint32_t QelCloseBoards() { return CallEntry(&QelDevManCtrlInterface::QelCloseBoards, "QelCloseBoards"); }
std::uint32_t QelResetBoard(std::uint8_t boardNumber) { return QEL_VKM_CALL(QelResetBoard, boardNumber); }

std::uint32_t QelGetBoardInfo(std::uint32_t board, std::uint32_t sub, void* out, std::uint32_t size) {
  return QEL_VKM_CALL(QelGetBoardInfo, board, sub, out, size);
}

std::uint32_t QelGetSubDeviceName(std::uint32_t board, std::uint32_t sub, char* out, std::uint32_t size) {
  return QEL_VKM_CALL(QelGetSubDeviceName, board, sub, out, size);
}

std::uint32_t QelGetEnvironmentVariable(char* out, std::uint32_t size) {
  return QEL_VKM_CALL(QelGetEnvironmentVariable, out, size);
}

std::uint32_t QelReadEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t field,
                                 char* text, std::uint32_t size) {
  return QEL_VKM_CALL(QelReadEepromValue, board, sub, eeprom, field, text, size);
}

std::uint32_t QelWriteEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t field,
                                  const char* text) {
  return QEL_VKM_CALL(QelWriteEepromValue, board, sub, eeprom, field, text);
}

std::uint32_t QelGetDefaultEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom,
                                       std::uint32_t field, char* text, std::uint32_t size) {
  return QEL_VKM_CALL(QelGetDefaultEepromValue, board, sub, eeprom, field, text, size);
}

std::uint32_t QelGetNbEepromField(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom,
                                  std::uint32_t* count) {
  return QEL_VKM_CALL(QelGetNbEepromField, board, sub, eeprom, count);
}

std::uint32_t QelShowEepromField(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t field,
                                 std::uint32_t mode, std::uint32_t* show) {
  return QEL_VKM_CALL(QelShowEepromField, board, sub, eeprom, field, mode, show);
}

std::uint32_t QelGetEepromFieldInfo(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom,
                                    std::uint32_t field, void* out, std::uint32_t size) {
  return QEL_VKM_CALL(QelGetEepromFieldInfo, board, sub, eeprom, field, out, size);
}

std::uint32_t QelValidateEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom,
                                     std::uint32_t field, const char* text) {
  return QEL_VKM_CALL(QelValidateEepromValue, board, sub, eeprom, field, text);
}

std::uint32_t QelWriteFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                               std::uint8_t options, QelDevManProgress progress, void* context) {
  return QEL_VKM_CALL(QelWriteFirmware, board, sub, section, file, options, progress, context);
}

std::uint32_t QelReadFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                              QelDevManProgress progress, void* context) {
  return QEL_VKM_CALL(QelReadFirmware, board, sub, section, file, progress, context);
}

std::uint32_t QelGetFirmwareDescInfo(std::uint32_t board, std::uint32_t sub, std::uint32_t section, void* out,
                                     std::uint32_t size) {
  return QEL_VKM_CALL(QelGetFirmwareDescInfo, board, sub, section, out, size);
}

std::uint32_t QelGetFirmwareState(std::uint32_t board, std::uint32_t sub, std::uint32_t section,
                                  std::uint32_t* state) {
  return QEL_VKM_CALL(QelGetFirmwareState, board, sub, section, state);
}

std::uint32_t QelConnect(std::uint32_t board, std::uint32_t mode) { return QEL_VKM_CALL(QelConnect, board, mode); }

std::uint32_t QelDisconnect(std::uint32_t board, std::uint32_t mode) {
  return QEL_VKM_CALL(QelDisconnect, board, mode);
}

std::uint32_t QelGetFirmwarePrm(std::uint32_t board, std::uint32_t sub, std::uint32_t section, std::uint32_t prm,
                                std::uint32_t size, void* inOut) {
  return QEL_VKM_CALL(QelGetFirmwarePrm, board, sub, section, prm, size, inOut);
}

std::uint32_t QelSetFirmwarePrm(std::uint32_t board, std::uint32_t sub, std::uint32_t section, std::uint32_t prm,
                                std::uint32_t size, std::int64_t value) {
  return QEL_VKM_CALL(QelSetFirmwarePrm, board, sub, section, prm, size, value);
}

// Like every wrapper, answers kVkmEntryMissing when the module did not provide this slot.
std::uint32_t QelGetInterfaceVersion(std::uint32_t* version) {
  return QEL_VKM_CALL(QelGetInterfaceVersion, version);
}
