// A slot's registration: its camera input taken as a board resource, or given
// back; and the release of this process's board-library handles.
#include <cstring>

#include "driver/user/library/Pardow.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqDeviceOps.h"
#include "source/QelAcq/devices/AcqHostMutex.h"
#include "source/QelAcq/devices/AcqHwHandles.h"

namespace {

constexpr const char kRegisterMutexOwner[] = "Quillet.DLL";

AcqDetectionTables& Tables() { return AcqGetSharedTables()->detection; }

// Any registered slot of the board that shares a resource bit is a conflict, and it is reported
// through *conflict. The loop also meets this slot itself, so opening an already registered slot
// with a nonzero mask returns kAcqSlotInUse naming itself.
QelStatus Open(std::uint32_t board, std::uint32_t slot, std::uint32_t* conflict, const othStruct* table) {
  AcqDetectionTables& t = Tables();
  const std::uint32_t mask = t.resourceMask[board][slot];
  for (std::uint32_t j = 0; j < kAcqSlotsPerBoard; ++j)
    if (t.registration[board][j] == 1 && (t.resourceMask[board][j] & mask) != 0) {
      *conflict = j;
      return kAcqSlotInUse;
    }
  // Without a selectInput callback, the slot is marked registered without taking a mutex or
  // opening a handle.
  if (table == nullptr || table->selectInput == nullptr) {
    t.registration[board][slot] = 1;
    return 0;
  }
  // Both mutexes are taken in this order and released in reverse. The steps between run whether or
  // not they were obtained.
  AcqHostMutex first(kAcqHostMutexName, kRegisterMutexOwner);
  AcqHostMutex second(kAcqHostMutexSecondName, kRegisterMutexOwner);
  // The open's status is ignored; only selectInput's status decides the registration.
  AcqOpenHwHandle(board, slot, LowestBitIndex(mask));
  const QelStatus status = table->selectInput(board);
  if (status == 0) t.registration[board][slot] = 1;
  second.release();
  first.release();
  return status;
}

QelStatus Close(std::uint32_t board, std::uint32_t slot, const othStruct* table) {
  AcqDetectionTables& t = Tables();
  // An unregistered slot reports success and is left untouched.
  if (t.registration[board][slot] != 1) return 0;
  AcqHostMutex mutex(kAcqHostMutexName, kRegisterMutexOwner);
  // A missed mutex stays the status unless selectInput or deselectInput later overwrite it. Left
  // as the status, it keeps the handle open.
  QelStatus status = mutex.held() ? 0 : kAcqHostMutexMissed;
  // A process closing a slot it did not open first opens the connector and selects the input, so
  // deselectInput runs on its own handle. A failed select returns with the slot still registered.
  if (!AcqHasHwHandle(board, slot)) {
    AcqOpenHwHandle(board, slot, LowestBitIndex(t.resourceMask[board][slot]));
    if (table != nullptr && table->selectInput != nullptr) {
      status = table->selectInput(board);
      if (status != 0) return status;
    }
  }
  if (table != nullptr && table->deselectInput != nullptr) status = table->deselectInput(board);
  if (status == 0) AcqCloseHwHandle(board, slot);
  // The registration is cleared even after a failed deselect; only the handle close depends on the
  // status.
  t.registration[board][slot] = 0;
  return status;
}

// Whether this process has the slot's connector, or the board library gives
// it now: one it refuses is in use elsewhere (or has no grab controller).
bool HasConnector(std::uint32_t board, std::uint32_t slot) {
  const std::uint32_t mask = Tables().resourceMask[board][slot];
  if (AcqHasHwHandle(board, slot)) return true;
  return mask != 0 && AcqOpenHwHandle(board, slot, LowestBitIndex(mask)) == QELHW_OK;
}

}  // namespace

QelStatus acqRegisterDevice(std::uint32_t board, std::uint32_t slot, std::uint32_t open, std::uint32_t* conflict,
                            const othStruct* table) {
  std::uint32_t ignored = 0;
  if (conflict == nullptr) conflict = &ignored;
  *conflict = 0;
  // Out-of-range pairs report no connector, so the tables are never indexed past their bounds.
  if (board >= kAcqMaxBoards || slot >= kAcqSlotsPerBoard) return kAcqNoConnector;
  return open != 0 ? Open(board, slot, conflict, table) : Close(board, slot, table);
}

QelStatus acqGetDeviceConnector(std::uint32_t board, std::uint32_t slot, std::uint32_t* out) {
  if (board >= kAcqMaxBoards || slot >= kAcqSlotsPerBoard || out == nullptr) return kAcqNoConnector;
  const std::uint32_t mask = Tables().resourceMask[board][slot];
  if (mask == 0) return kAcqNoConnector;
  *out = mask;
  return 0;
}

void acqReleaseBoardDevices(std::uint32_t board) {
  // Only this process's handles are released; the registration flags are kept.
  if (board >= kAcqMaxBoards || Tables().detected[board] == 0 || !AcqIsDigitalPresent()) return;
  for (std::uint32_t slot = 0; slot < kAcqSlotsPerBoard; ++slot)
    if (Tables().registration[board][slot] != 0) AcqCloseHwHandle(board, slot);
}

void acqReleaseAllBoardDevices() {
  // This stops at the first undetected board, so boards after a gap are not visited.
  for (std::uint32_t board = 0; board < kAcqMaxBoards && Tables().detected[board] != 0; ++board)
    acqReleaseBoardDevices(board);
}

void acqDropLeftoverRegistrations(std::uint32_t board) {
  if (board >= kAcqMaxBoards) return;
  AcqHostMutex mutex(kAcqHostMutexName, kRegisterMutexOwner);
  AcqDetectionTables& t = Tables();
  for (std::uint32_t slot = 0; slot < kAcqSlotsPerBoard; ++slot) {
    const std::uint32_t mask = t.resourceMask[board][slot];
    // Skipped: unregistered slots, slots without a connector, and slots whose handle this process
    // holds.
    if (t.registration[board][slot] != 1 || mask == 0 || AcqHasHwHandle(board, slot)) continue;
    // A connector that cannot be opened is in use elsewhere: its slot stays registered.
    if (AcqOpenHwHandle(board, slot, LowestBitIndex(mask)) != QELHW_OK) continue;
    // The connector opened here, so no process holds it. The probe handle is closed and the
    // leftover registration dropped.
    AcqCloseHwHandle(board, slot);
    t.registration[board][slot] = 0;
  }
}

QelStatus acqDropUnheldRegistration(std::uint32_t board, std::uint32_t slot, const othStruct* table) {
  if (board >= kAcqMaxBoards || slot >= kAcqSlotsPerBoard) return kAcqNoConnector;
  if (Tables().registration[board][slot] != 1) return 0;
  AcqHostMutex mutex(kAcqHostMutexName, kRegisterMutexOwner);
  // If another process holds the connector, this is refused. Otherwise Close runs while this mutex
  // is held, and takes the same named mutex again.
  if (!HasConnector(board, slot)) return kAcqSlotInUse;
  return Close(board, slot, table);
}

void acqSetBoardRegistration(std::uint32_t board, std::uint32_t value) {
  if (board >= kAcqMaxBoards) return;
  AcqHostMutex mutex(kAcqHostMutexName, kRegisterMutexOwner);
  // Every slot of the board is set to the value, under the host mutex.
  for (std::uint32_t& state : Tables().registration[board]) state = value;
}
