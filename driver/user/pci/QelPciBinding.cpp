/*
 * Loads QelPci.dll at run time and resolves its fourteen entry points into a table guarded by a
 * mutex. Each wrapper then calls through a copy of that table inside a call gate, answering a
 * fixed default when the library or the entry is absent. QelPciLoad must come before any call can
 * reach the library. QelPciUnload clears the table under the lock, then drains the gate before
 * freeing the module, so no call in progress loses its code.
 */
#include "driver/user/pci/QelPciBinding.h"

#include <cstdio>
#include <mutex>

#include "platform/support/qelpci.h"
#include "platform/win/loader/library.h"
#include "qellib/QelCallGate.h"

namespace {

// A symbol that cannot be resolved stays null, and Call then returns that wrapper's default
// instead of calling through it.
struct QelPciEntries {
  QelPciGetDriverVersionFn getDriverVersion = nullptr;
  QelPciIsPciBiosFn isPciBios = nullptr;
  QelPciGetByteFn getByte = nullptr;
  QelPciGetWordFn getWord = nullptr;
  QelPciGetDwordFn getDword = nullptr;
  QelPciPutByteFn putByte = nullptr;
  QelPciPutWordFn putWord = nullptr;
  QelPciPutDwordFn putDword = nullptr;
  QelPciFindDeviceFn findDevice = nullptr;
  QelPciFindClassCodeFn findClassCode = nullptr;
  QelPciIsDisplayDeviceFn isDisplayDevice = nullptr;
  QelPciSetBusNumberFn setBusNumber = nullptr;
  QelPciGetAddrLenFn getAddrLen = nullptr;
  QelPciGetDataFn getData = nullptr;
};

// Each call runs inside the gate, so that the unload unmaps no code a call
// is in.
struct QelPciBindingState {
  std::mutex lock;
  QelCallGate gate;
  plat::ModuleHandle library = nullptr;
  // Stops QelPciLoad from retrying until QelPciUnload resets it, whether or not the load
  // succeeded.
  bool loadedOnce = false;
  // Holds at most 63 characters plus the terminator; snprintf truncates longer owner names.
  char owner[64] = "QelPci Loader";
  QelPciEntries entries;
};

// A function-local static, so it is constructed once, on first use, without a race between
// threads.
QelPciBindingState& Binding() {
  static QelPciBindingState state;
  return state;
}

// Casts the address returned by get_proc_address to the slot's function type; a missing name
// leaves the slot null.
template <class Fn>
void Resolve(plat::ModuleHandle library, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(plat::get_proc_address(library, name));
}

void ResolveAll(plat::ModuleHandle library, QelPciEntries* e) {
  Resolve(library, "QelPciGetDriverVersion", &e->getDriverVersion);
  Resolve(library, "QelPciIsPciBios", &e->isPciBios);
  Resolve(library, "QelPciGetByte", &e->getByte);
  Resolve(library, "QelPciGetWord", &e->getWord);
  Resolve(library, "QelPciGetDword", &e->getDword);
  Resolve(library, "QelPciPutByte", &e->putByte);
  Resolve(library, "QelPciPutWord", &e->putWord);
  Resolve(library, "QelPciPutDword", &e->putDword);
  Resolve(library, "QelPciFindDevice", &e->findDevice);
  Resolve(library, "QelPciFindClassCode", &e->findClassCode);
  Resolve(library, "QelPciIsDisplayDevice", &e->isDisplayDevice);
  Resolve(library, "QelPciSetBusNumber", &e->setBusNumber);
  Resolve(library, "QelPciGetAddrLen", &e->getAddrLen);
  Resolve(library, "QelPciGetData", &e->getData);
}

// A copy of the entries: a call never runs under the binding's lock.
QelPciEntries Entries() {
  QelPciBindingState& state = Binding();
  std::lock_guard guard(state.lock);
  return state.entries;
}

// Runs one entry inside the gate, or answers `missing`.
template <typename Fn, typename Result, typename... Args>
Result Call(Fn QelPciEntries::*slot, Result missing, Args... args) {
  // The gate is entered before the entries are copied. An unload that clears the table afterwards
  // still has to drain this call before freeing the library the copied pointer points into.
  QelGatedCall call(Binding().gate);
  const Fn fn = Entries().*slot;
  // The result is converted to the wrapper's type. The defaults differ: 0 for most reads, 0xFFFF
  // for GetWord, and 1 for the puts and GetData.
  return fn != nullptr ? static_cast<Result>(fn(args...)) : missing;
}

}  // namespace

void QelPciLoad(const char* owner) {
  QelPciBindingState& state = Binding();
  std::lock_guard guard(state.lock);
  // The owner name is updated even when the library is already loaded.
  if (owner != nullptr) std::snprintf(state.owner, sizeof state.owner, "%s", owner);
  if (state.loadedOnce) return;
  // Set before the load: a library that cannot be loaded is not tried again
  // until the unload.
  state.loadedOnce = true;
  state.library = plat::load_library("QelPci.dll");
  if (state.library != nullptr) ResolveAll(state.library, &state.entries);
}

void QelPciUnload() {
  QelPciBindingState& state = Binding();
  plat::ModuleHandle library = nullptr;
  {
    std::lock_guard guard(state.lock);
    library = state.library;
    state.library = nullptr;
    // Clearing the entries under the lock makes every later call see null pointers and return its
    // default.
    state.entries = QelPciEntries{};
    state.loadedOnce = false;
  }
  // Calls in flight finish first; one that never does keeps the library
  // mapped, with the process.
  if (library != nullptr && QelCallGateDrain(state.gate)) plat::free_library(library);
}

bool QelPciIsBound() {
  QelPciBindingState& state = Binding();
  std::lock_guard guard(state.lock);
  return state.library != nullptr;
}

std::uint32_t QelPciGetDriverVersion() {
  return Call(&QelPciEntries::getDriverVersion, std::uint32_t{0});
}

std::uint32_t QelPciIsPciBios() {
  return Call(&QelPciEntries::isPciBios, std::uint32_t{0});
}

std::uint8_t QelPciGetByte(std::uint32_t address, std::uint16_t reg) {
  return Call(&QelPciEntries::getByte, std::uint8_t{0}, address, reg);
}

std::uint16_t QelPciGetWord(std::uint32_t address, std::uint16_t reg) {
  // With no library, a word read answers 0xFFFF, whereas the byte and dword reads answer 0.
  return Call(&QelPciEntries::getWord, std::uint16_t{0xFFFF}, address, reg);
}

std::uint32_t QelPciGetDword(std::uint32_t address, std::uint16_t reg) {
  return Call(&QelPciEntries::getDword, std::uint32_t{0}, address, reg);
}

std::uint8_t QelPciPutByte(std::uint32_t address, std::uint16_t reg, std::uint8_t value) {
  // The put defaults are 1, so with no library PutWordLogged in QelPciUtil counts the write as
  // done.
  return Call(&QelPciEntries::putByte, std::uint8_t{1}, address, reg, value);
}

std::uint8_t QelPciPutWord(std::uint32_t address, std::uint16_t reg, std::uint16_t value) {
  return Call(&QelPciEntries::putWord, std::uint8_t{1}, address, reg, value);
}

std::uint8_t QelPciPutDword(std::uint32_t address, std::uint16_t reg, std::uint32_t value) {
  return Call(&QelPciEntries::putDword, std::uint8_t{1}, address, reg, value);
}

std::uint32_t QelPciFindDevice(std::uint16_t vendor, std::uint16_t device, std::uint16_t index) {
  return Call(&QelPciEntries::findDevice, std::uint32_t{0}, vendor, device, index);
}

std::uint32_t QelPciFindClassCode(std::uint32_t classCode, std::uint16_t index) {
  return Call(&QelPciEntries::findClassCode, std::uint32_t{0}, classCode, index);
}

std::uint32_t QelPciIsDisplayDevice(std::uint16_t location) {
  return Call(&QelPciEntries::isDisplayDevice, std::uint32_t{0}, location);
}

std::uint32_t QelPciSetBusNumber(std::uint8_t lastBus) {
  return Call(&QelPciEntries::setBusNumber, std::uint32_t{0}, lastBus);
}

std::uint32_t QelPciGetAddrLen(std::uint32_t address, std::uint8_t bar) {
  return Call(&QelPciEntries::getAddrLen, std::uint32_t{0}, address, bar);
}

std::uint32_t QelPciGetData(std::uint32_t address, std::uint16_t offset, std::uint16_t length, void* data) {
  return Call(&QelPciEntries::getData, std::uint32_t{1}, address, offset, length, data);
}
