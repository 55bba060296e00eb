/*
 * Serves the pixel processor's commands 19000 to 19033. ServeCommand wraps each message in a
 * PixProRequest, asks QelServeRequest for an answer room of the size AnswerSize gives, and calls
 * the operation at the command's offset in kOperations. Most operations run through OnDevice,
 * which checks that the request holds its arguments, takes the module's process guard, resolves
 * the handle to this process's object and passes the body the board and device. The body reaches
 * the board through the function table and tags its statuses with PixProTagged. Every nonzero
 * status is logged by Reported at the position of the call that reported it.
 */
#include "source/QelPixP/PixProCommands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "qellib/QelLog.h"
#include "source/QelAPI/QelServe.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelPixP/PixPro.h"

namespace {

using Room = std::span<std::uint8_t>;

// The server handle sits at 36 and the arguments start at 68. A register or memory block's six
// words fill 68 to 91, so its data starts at 92.
constexpr std::uint32_t kHandleAt = 36, kArgs = 68, kBlockData = 92;
// A list entry holds a 4-byte register start, followed at entry+4 by the data for that one
// register. A device status record is 31 bytes.
constexpr std::uint32_t kListEntryBytes = 20, kStatusRecordBytes = 31;
// kLargestPrm caps the scratch value of 19004 to 19006. kLargestStatus caps the answer room of
// 19019.
constexpr std::uint32_t kLargestPrm = 1280, kLargestStatus = 4096;
constexpr QelStatus kZeroCount = 0x5800432, kRegisterUnread = 0x5800046;
constexpr QelStatus kShortInput = 0x5800332, kShortOutput = 0x5800632;
constexpr QelStatus kMemoryOffset = 0x5800233, kMemoryBytes = 0x5800633;

// A resolved device: the object of this process, with the board and the device number taken from
// record word 0.
struct Target {
  PixProObject* object = nullptr;
  std::uint32_t board = 0, device = 0;
};

// GetPixProFunctions is called again on every use; its table is not cached here.
const PixProFunctionTable& Functions() { return *GetPixProFunctions(); }

// The position comes from the compilers' builtins, which the clang of the
// fuzzers' build offers where its std::source_location does not.
QelStatus Reported(QelStatus status, const char* file = __builtin_FILE(), std::int32_t line = __builtin_LINE()) {
  // Default arguments are evaluated at the call site, so file and line are those of the caller. A
  // zero status passes through without a log line.
  if (status != 0) ManReportStatus(status, file, line);
  return status;
}

// The request's board from its server handle.
QelStatus BoardOf(const PixProRequest& r, std::uint32_t* board) {
  // The server handle's index is one-based. Index 0 is refused, and index 3 names board 2.
  std::uint32_t index = 0;
  if (const QelStatus status = IsHandleValid(r.handle(kHandleAt), &index); status != 0) return status;
  if (index == 0) return kPixProOutOfRange;
  *board = index - 1;
  return 0;
}

// `body` (target) once the request holds every argument ending at `ends`
// and its handle names a device of this process; under the module's guard.
template <typename Body>
QelStatus OnDevice(const PixProRequest& r, std::initializer_list<std::uint64_t> ends, Body&& body,
                   QelStatus badHandle = kPixProBadHandle) {
  // The argument check runs before the guard is taken, so a short request never locks. badHandle
  // lets attach and detach report a status of their own for an unknown handle.
  if (const QelStatus status = r.check(ends); status != 0) return Reported(status);
  PixProGuard held;
  PixProObject* object = PixProObjectOf(r.handle(kHandleAt));
  if (object == nullptr) return Reported(badHandle);
  return Reported(body(Target{object, object->board, object->record.words[0]}));
}

PixProBlock BlockAt(const PixProRequest& r) {
  // The block is copied out with memcpy, so nothing is assumed about how the request's bytes are
  // aligned.
  PixProBlock block{};
  std::memcpy(&block, r.at(kArgs), sizeof block);
  return block;
}

// A register range inside the device's registers.
bool RegistersInside(const Target& t, std::uint32_t reg, std::uint64_t count) {
  // The sum is computed in 64 bits, because count is 64-bit. With 16 registers, reg 15 with count
  // 1 passes, while count 2 reaches 17 and is refused. A start past the end is refused even when
  // count is 0.
  const std::uint32_t registers = t.object->record.words[kPixProWordRegisters];
  return reg < registers && reg + count <= registers;
}

QelStatus MemoryInside(const PixProBlock& block) {
  // The start must be 4-aligned and inside memory. The size must be a multiple of 4 and end within
  // memory. A zero size passes when the start is inside.
  if (block.start % 4 != 0 || block.start >= kPixProMemoryBytes) return kMemoryOffset;
  if (block.bytes % 4 != 0 || block.start + std::uint64_t{block.bytes} > kPixProMemoryBytes) return kMemoryBytes;
  return 0;
}

std::uint64_t Quad(const PixProRequest& r, std::uint32_t offset) { return r.quad(offset); }

// ---- Commands ------------------------------------------------------------------

QelStatus Open(const PixProRequest& r, Room room) {
  // The device number is the word at 68. The board comes from the server handle, and the handle is
  // copied only as far as the room allows.
  if (const QelStatus status = r.check({kArgs, 72}); status != 0) return Reported(status);
  std::uint32_t board = 0;
  if (const QelStatus status = BoardOf(r, &board); status != 0) return Reported(status);
  PixProGuard held;
  QelHandle* handle = nullptr;
  const QelStatus status = PixProOpen(board, r.word(kArgs), &handle);
  if (status == 0) std::memcpy(room.data(), handle, std::min<std::size_t>(room.size(), sizeof *handle));
  return Reported(status);
}

QelStatus Close(const PixProRequest& r, Room) {
  if (const QelStatus status = r.check({kArgs}); status != 0) return Reported(status);
  PixProGuard held;
  return Reported(PixProClose(r.handle(kHandleAt)));
}

QelStatus GetCount(const PixProRequest& r, Room room) {
  std::uint32_t board = 0, count = 0;
  // No guard is taken here. Each step runs only if the one before it returned 0.
  QelStatus status = r.check({kArgs});
  if (status == 0) status = BoardOf(r, &board);
  if (status == 0) status = PixProGetCount(board, &count);
  if (status == 0) std::memcpy(room.data(), &count, std::min<std::size_t>(room.size(), sizeof count));
  return Reported(status);
}

QelStatus Reset(const PixProRequest& r, Room) {
  if (const QelStatus status = r.check({kArgs}); status != 0) return Reported(status);
  PixProGuard held;
  return Reported(PixProReset(r.handle(kHandleAt)));
}

// 19004, 19005: through a scratch block as large as the largest value.
template <QelStatus (*Read)(const QelHandle*, std::uint32_t, void*)>
QelStatus ReadValue(const PixProRequest& r, Room room) {
  // The read fills a zero-initialised scratch of 1280 bytes. Only as much as the room holds is
  // copied out, and AnswerSize sizes that room from the id's low 16 bits.
  if (const QelStatus status = r.check({kArgs, 72}); status != 0) return Reported(status);
  std::array<std::uint8_t, kLargestPrm> value{};
  const QelStatus status = Read(r.handle(kHandleAt), r.word(kArgs), value.data());
  if (status == 0) std::memcpy(room.data(), value.data(), std::min<std::size_t>(room.size(), value.size()));
  return Reported(status);
}

QelStatus SetPrm(const PixProRequest& r, Room) {
  // The value's size is the id's low 16 bits, capped at 1280. For example, id 0x00010004 carries 4
  // bytes from 72, and the check makes sure they are present before the copy.
  const std::uint32_t id = r.word(kArgs), size = std::min<std::uint32_t>(id & 0xFFFF, kLargestPrm);
  if (const QelStatus status = r.check({kArgs, 72, 72ull + size}); status != 0) return Reported(status);
  std::array<std::uint8_t, kLargestPrm> value{};
  std::memcpy(value.data(), r.at(72), size);
  return Reported(PixProSetPrm(r.handle(kHandleAt), id, value.data()));
}

QelStatus WriteRegisters(const PixProRequest& r, Room) {
  // The end 76+8*count is computed in 64 bits. The range is checked with at least one register, so
  // with 16 registers, reg 20 with count 0 gives a range error, while reg 3 with count 0 gives
  // kZeroCount.
  const std::uint32_t reg = r.word(kArgs), count = r.word(72);
  return OnDevice(r, {kArgs, 72, 76, 76 + 8ull * count}, [&](const Target& t) {
    if (!RegistersInside(t, reg, std::max(count, 1u))) return kPixProRegisterRange;
    if (count == 0) return kZeroCount;
    std::vector<std::uint64_t> values(count);
    std::memcpy(values.data(), r.at(76), 8ull * count);
    return PixProTagged(Functions().writeRegisters(t.board, t.device, reg, count, values.data()));
  });
}

QelStatus WriteBlock(const Target& t, const PixProBlock& block, const std::uint8_t* data) {
  // The block covers bytes/4 registers, and at least one. For example, 8 bytes from start 5 need
  // registers 5 and 6 to be present.
  if (!RegistersInside(t, block.start, std::max(block.bytes / 4, 1u))) return kPixProRegisterRange;
  return PixProTagged(Functions().writeRegisterBlock(t.board, t.device, block, data));
}

QelStatus WriteRegisterBlock(const PixProRequest& r, Room) {
  // The block is read only when all six words are present. Otherwise a zero block stands in, and
  // OnDevice's check then refuses the short request. The data's end comes from block.bytes.
  const PixProBlock block = r.holds(kBlockData) ? BlockAt(r) : PixProBlock{};
  return OnDevice(r, {kArgs, 72, 76, 80, 84, 88, kBlockData, kBlockData + std::uint64_t{block.bytes}},
                  [&](const Target& t) { return WriteBlock(t, block, r.at(kBlockData)); });
}

QelStatus WriteRegisterList(const PixProRequest& r, Room) {
  const std::uint32_t count = r.word(kArgs);
  // The entries are written in order, and the first failing entry stops the loop. The entries
  // before it stay written.
  return OnDevice(r, {kArgs, 72, 72 + std::uint64_t{kListEntryBytes} * count}, [&](const Target& t) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = r.at(72 + kListEntryBytes * i);
      // Each entry is a one-register, 4-byte block whose start is overwritten from the entry's
      // first four bytes.
      PixProBlock block{0, 1, 2, 0, 4, 0};
      std::memcpy(&block.start, entry, 4);
      if (const QelStatus status = WriteBlock(t, block, entry + 4); status != 0) return status;
    }
    return QEL_OK;
  });
}

// Arguments: the object quad at 68, the context quad at 76, the mode at 84, and a 32-byte
// descriptor from 88 to 120. Refusals come in this order: null object, a mode already attached, an
// unsupported mode bit, no attach slot, then a failed allocation.
QelStatus Attach(const PixProRequest& r, Room) {
  return OnDevice(
      r, {kArgs, 76, 84, 88, 120},
      [&](const Target& t) {
        const std::uint64_t object = Quad(r, kArgs), context = Quad(r, 76);
        const std::uint32_t mode = r.word(84);
        PixProParameterBlock& block = t.object->record.block;
        if (object == 0) return kPixProNullOutput;
        if (block.attachMode != 0) return kPixProInUse;
        // Only bits inside kPixProAttachModes are tested against the modes the device's record
        // allows.
        if ((mode & kPixProAttachModes & ~t.object->record.words[kPixProWordAttachModes]) != 0)
          return kPixProModeUnsupported;
        if (Functions().attach == nullptr) return kPixProNotSupported;
        // The descriptor copy belongs to the parameter block, and Detach frees it.
        auto* copy = new (std::nothrow) std::uint8_t[32];
        if (copy == nullptr) return kPixProNoMemory;
        std::memcpy(copy, r.at(88), 32);
        block.descriptorCopy = reinterpret_cast<std::uint64_t>(copy);
        block.attachObject = object;
        block.attachContext = context;
        block.attachMode = mode;
        return PixProTagged(Functions().attach(t.board, t.device, object, context, mode, copy));
      },
      kPixProBadAttachHandle);
}

QelStatus Detach(const PixProRequest& r, Room) {
  return OnDevice(
      r, {kArgs, 76},
      [&](const Target& t) {
        const std::uint64_t object = Quad(r, kArgs);
        PixProParameterBlock& block = t.object->record.block;
        // Object 0 detaches whatever is attached. Any other object must match the attached one.
        if (object != 0 && object != block.attachObject) return kPixProOtherObject;
        if (Functions().detach == nullptr) return kPixProNotSupported;
        const QelStatus status = PixProTagged(Functions().detach(t.board, t.device, block.attachObject));
        // The copy is freed and the attach fields are cleared after the board call, whatever
        // status that call returned.
        delete[] reinterpret_cast<std::uint8_t*>(block.descriptorCopy);
        block.descriptorCopy = block.attachObject = block.attachContext = 0;
        block.attachMode = block.zero = 0;
        return status;
      },
      kPixProBadAttachHandle);
}

QelStatus DeviceStatus(const PixProRequest& r, Room room) {
  const std::uint32_t mode = r.word(kArgs), inputSize = r.word(72), outputSize = r.word(76);
  return OnDevice(r, {kArgs, 72, 76, 80}, [&](const Target& t) {
    // The input bytes after 80 are only checked for presence.
    if (inputSize != 0 && !r.holds(80ull + inputSize)) return kShortInput;
    if (mode == 0) {
      // Mode 0 has the board write its 31-byte record straight into the room, so the declared
      // output size must be at least that.
      if (outputSize < kStatusRecordBytes) return kShortOutput;
      return PixProTagged(Functions().deviceStatus(t.board, t.device, kStatusRecordBytes, room.data()));
    }
    if (mode != 1) return kPixProStatusMode;
    // Mode 1 goes through a scratch block of the room's size, and the room is filled only on
    // success.
    std::vector<std::uint8_t> block(room.size());
    const QelStatus status = PixProTagged(Functions().deviceStatus(t.board, t.device, kStatusRecordBytes, block.data()));
    if (status == 0) std::copy(block.begin(), block.end(), room.begin());
    return status;
  });
}

QelStatus WriteLut(const PixProRequest& r, Room) {
  // The LUT's handle bytes run from 68 to 100, followed by a word at 100.
  return OnDevice(r, {kArgs, 100, 104}, [&](const Target& t) {
    return PixProTagged(
        Functions().loadLut(t.board, t.device, reinterpret_cast<const QelHandle*>(r.at(kArgs)), r.word(100)));
  });
}

// The slot is a pointer to a member of the function table. kEmpty is what an empty slot answers:
// slot13 answers not supported and slot14 answers 0.
template <QelStatus (*PixProFunctionTable::*Slot)(std::uint32_t, std::uint32_t), QelStatus kEmpty>
QelStatus PlainSlot(const PixProRequest& r, Room) {
  return OnDevice(r, {kArgs}, [&](const Target& t) {
    const auto slot = Functions().*Slot;
    return slot == nullptr ? kEmpty : PixProTagged(slot(t.board, t.device));
  });
}

QelStatus Load(const PixProRequest& r, Room) {
  return OnDevice(r, {kArgs, kArgs + 1}, [&](const Target& t) {
    // The file name must have its terminator inside the request.
    if (!r.terminated(kArgs)) return QelStatus{0x5800232};
    return PixProTagged(Functions().loadFirmware(t.board, t.device, reinterpret_cast<const char*>(r.at(kArgs))));
  });
}

QelStatus ReadRegisters(const PixProRequest& r, Room room) {
  const std::uint32_t reg = r.word(kArgs), count = r.word(72);
  return OnDevice(r, {kArgs, 72, 76}, [&](const Target& t) {
    // AnswerSize caps the room at kPixProRegisters*8 bytes. A larger count therefore finds the
    // room short and is refused, just as a zero or out-of-range count is.
    if (count == 0 || !RegistersInside(t, reg, count) || room.size() < 8ull * count) return kRegisterUnread;
    std::vector<std::uint64_t> values(count);
    const QelStatus status = PixProTagged(Functions().readRegisters(t.board, t.device, reg, count, values.data()));
    if (status == 0) std::memcpy(room.data(), values.data(), 8ull * count);
    return status;
  });
}

QelStatus ReadRegisterBlock(const PixProRequest& r, Room room) {
  const PixProBlock block = r.holds(kBlockData) ? BlockAt(r) : PixProBlock{};
  return OnDevice(r, {kArgs, 72, 76, 80, 84, 88, kBlockData}, [&](const Target& t) {
    if (!RegistersInside(t, block.start, std::max(block.bytes / 4, 1u)) || room.size() < block.bytes)
      return kPixProRegisterRange;
    return PixProTagged(Functions().readRegisterBlock(t.board, t.device, block, room.data()));
  });
}

// 19030 and 19031 need the six words; an older request is refused with its line.
bool MemoryLayout(const PixProRequest& r, const char* name) {
  if (r.holds(kBlockData)) return true;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s is not supported by this version of Velisk", name);
  return false;
}

QelStatus WriteMemory(const PixProRequest& r, Room) {
  if (!MemoryLayout(r, "PixProWriteMemory")) return kPixProOldLayout;
  const PixProBlock block = BlockAt(r);
  return OnDevice(r, {kArgs, 72, 76, 80, 84, 88, kBlockData, kBlockData + std::uint64_t{block.bytes}},
                  [&](const Target& t) {
                    if (const QelStatus status = MemoryInside(block); status != 0) return status;
                    return PixProTagged(
                        Functions().writeMemory(t.board, t.device, block.start, r.at(kBlockData), block.bytes));
                  });
}

QelStatus ReadMemory(const PixProRequest& r, Room room) {
  if (!MemoryLayout(r, "PixProReadMemory")) return kPixProOldLayout;
  const PixProBlock block = BlockAt(r);
  return OnDevice(r, {kArgs, 72, 76, 80, 84, 88, kBlockData}, [&](const Target& t) {
    if (const QelStatus status = MemoryInside(block); status != 0) return status;
    // The room is capped at kPixProMemoryBytes, and it must hold all of block.bytes.
    if (room.size() < block.bytes) return kMemoryBytes;
    return PixProTagged(Functions().readMemory(t.board, t.device, block.start, room.data(), block.bytes));
  });
}

QelStatus ReleaseBoardHandles(const PixProRequest& r, Room) {
  std::uint32_t board = 0;
  if (const QelStatus status = BoardOf(r, &board); status != 0) return Reported(status);
  PixProGuard held;
  // Only the requesting client's handles on the board are released.
  const plat::ProcessIdentity client = QelRequestClient();
  return Reported(PixProReleaseBoardHandles(board, &client));
}

QelStatus RegisterCallback(const PixProRequest& r, Room) {
  return OnDevice(r, {kArgs, 76, 84, 88, 120}, [&](const Target& t) {
    // The callback gets its descriptor at 88, its object quad at 68, its context quad at 76 and
    // its mode word at 84.
    const PixProCallback callback{r.at(88), Quad(r, kArgs), Quad(r, 76), r.word(84)};
    return PixProTagged(Functions().registerCallback(t.board, t.device, callback));
  });
}

QelStatus UnregisterCallback(const PixProRequest& r, Room) {
  return OnDevice(r, {kArgs, 76}, [&](const Target& t) {
    return PixProTagged(Functions().unregisterCallback(t.board, t.device, Quad(r, kArgs)));
  });
}

QelStatus NotServed(const PixProRequest&, Room) { return kPixProNotSupported; }

using Operation = QelStatus (*)(const PixProRequest&, Room);
// Each command in the range has exactly one table slot, so the order below must follow the command
// numbers.
constexpr std::size_t kCommands = kPixProLastCommand - kPixProFirstCommand + 1;

constexpr std::array<Operation, kCommands> kOperations{
    Open,          Close,          GetCount,          Reset,               // 19000-19003
    ReadValue<PixProGetCap>,       ReadValue<PixProGetPrm>, SetPrm,        // 19004-19006
    NotServed,     NotServed,      NotServed,         WriteRegisters,      // 19007-19010
    NotServed,     NotServed,      NotServed,         ReleaseBoardHandles, // 19011-19014
    WriteRegisterBlock,            Attach,            Detach,              // 19015-19017
    WriteRegisterList,             DeviceStatus,                           // 19018-19019
    NotServed,     NotServed,      NotServed,         NotServed,           // 19020-19023
    WriteLut,      PlainSlot<&PixProFunctionTable::slot13, kPixProNotSupported>,
    PlainSlot<&PixProFunctionTable::slot14, 0>,       Load,                // 19024-19027
    ReadRegisters, ReadRegisterBlock, WriteMemory,    ReadMemory,          // 19028-19031
    RegisterCallback,              UnregisterCallback,                     // 19032-19033
};

// The size of the answer room per command, with values taken from the request capped where a limit
// exists. Commands that answer only a status get 0.
std::uint32_t AnswerSize(const PixProRequest& r) {
  switch (r.command()) {
    case 19000: return sizeof(QelHandle);
    case 19002: return 4;
    case 19004:
    case 19005: return r.word(kArgs) & 0xFFFF;
    case 19019: return std::min(r.word(76), kLargestStatus);
    case 19028: return std::min(r.word(72), kPixProRegisters) * 8;
    case 19029:
    case 19031: return std::min(r.word(84), kPixProMemoryBytes);
    default: return 0;
  }
}

QelStatus ServeCommand(QelMessageHeader* message) {
  const PixProRequest request(message);
  const std::uint32_t command = request.command();
  return QelServeRequest(message, AnswerSize(request), [&](Room room) {
    // A command outside the range is refused before the table is indexed.
    if (command < kPixProFirstCommand || command > kPixProLastCommand) return kPixProNotSupported;
    return kOperations[command - kPixProFirstCommand](request, room);
  });
}

}  // namespace

QelStatus InstallPixProCommands(HostFuncHandler** token) {
  // Every command in the range gets the same handler, and dispatch happens inside ServeCommand.
  std::array<QelFuncHandler, kCommands> table{};
  table.fill(ServeCommand);
  return QelManNewFuncHandler(kPixProFirstCommand, kPixProLastCommand, table.data(), token);
}
