/*
 * Serves the lookup-table commands. Each request is wrapped as a LutRequest, and its answer
 * payload is sized from the command. LutOperate then dispatches through a table indexed by command
 * minus the first command. Every handler goes through Checked, so the LUT operation runs only when
 * each listed argument ends inside the request. Command 13027 is installed separately:
 * ServeReadData sizes its answer only after checking the range, and gives up the API lock while it
 * holds the LUT.
 */
#include "source/QelLut/LutCommands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "source/QelAPI/QelServe.h"
#include "source/QelLut/LutOperations.h"
#include "source/QelLut/LutReport.h"

namespace {

using Room = std::span<std::uint8_t>;

// The handle sits at 36 and is 32 bytes, so the first argument starts at 68. That same 68 is the
// handle's end in every `ends` list.
constexpr std::uint32_t kHandleAt = 36;
constexpr std::uint32_t kArgs = 68;
constexpr std::uint32_t kValueSize = sizeof(LutValue);
// GetEntry's answer is capped at one value record, whatever size the request asks for.
constexpr std::uint32_t kLargestEntryAnswer = sizeof(LutValue);
// The status for operations this module does not carry out: Empty on a live LUT, commands outside
// the table, and the 13027 slot.
constexpr QelStatus kEmptyOperation = kLutNoRoutine;

const QelHandle* Lut(const LutRequest& r) { return r.handle(kHandleAt); }

std::int32_t Signed(const LutRequest& r, std::uint32_t offset) { return static_cast<std::int32_t>(r.word(offset)); }

LutValue Value(const LutRequest& r, std::uint32_t offset) {
  LutValue value{};
  // A value record that does not fit in the request is read as zeros rather than past its end. The
  // 64-bit sum keeps offset + 12 from wrapping.
  if (r.holds(std::uint64_t{offset} + kValueSize)) std::memcpy(&value, r.at(offset), kValueSize);
  return value;
}

const char* Path(const LutRequest& r, std::uint32_t offset) { return reinterpret_cast<const char*>(r.at(offset)); }

// `body` once the request holds every argument ending at `ends`, in order.
template <typename Body>
QelStatus Checked(const LutRequest& r, std::initializer_list<std::uint64_t> ends, Body&& body) {
  // The request's own check names the first missing argument. Its status is reported here, so the
  // body never runs on a short request.
  if (const QelStatus status = r.check(ends); status != QEL_OK) return LutReport(status);
  return body();
}

// The same with a zero-terminated path at `offset` as the argument after them.
template <typename Body>
QelStatus WithPath(const LutRequest& r, std::initializer_list<std::uint64_t> ends, std::uint32_t offset, Body&& body) {
  return Checked(r, ends, [&] {
    // The path's position is the one after the listed arguments, with the handle counting as 1.
    // For Load, ends {68, 72} gives position 3.
    if (!r.terminated(offset)) return LutReport(LutShortRequest(static_cast<std::uint32_t>(ends.size()) + 1));
    return body(Path(r, offset));
  });
}

// A creation's handle into the answer once it is made.
template <typename Make>
QelStatus PutHandle(Room room, Make&& make) {
  QelHandle* handle = nullptr;
  const QelStatus status = make(&handle);
  // The handle is copied only on success, and at most 32 bytes bounded by the room. LutAnswerSize
  // gives that room sizeof(QelHandle) for 13001 and 13002.
  if (status == QEL_OK && handle != nullptr) std::memcpy(room.data(), handle, std::min<std::size_t>(room.size(), 32));
  return status;
}

QelStatus Free(const LutRequest& r, Room) {
  return Checked(r, {kArgs}, [&] { return LutFree(Lut(r)); });
}

QelStatus New(const LutRequest& r, Room room) {
  // Entries come from 68 and format from 72. A zero entry count is passed through, so LutNewIn
  // takes the format's default.
  return Checked(r, {kArgs, 72, 76},
                 [&] { return PutHandle(room, [&](QelHandle** out) { return LutNew(r.word(68), r.word(72), out); }); });
}

QelStatus NewFromFile(const LutRequest& r, Room room) {
  return WithPath(r, {kArgs}, 68, [&](const char* path) {
    return PutHandle(room, [&](QelHandle** out) { return LutNewFromFile(path, out); });
  });
}

QelStatus GetPrm(const LutRequest& r, Room room) {
  return Checked(r, {kArgs, 72}, [&] { return LutGetPrm(Lut(r), r.word(68), room.data()); });
}

QelStatus SetPrm(const LutRequest& r, Room) {
  const std::uint32_t id = r.word(68);
  // The value's size is the id's low 16 bits, so the request must reach 72 plus that size. For
  // 0x00070004 the value ends at 76. The id is read first so that this end can be formed.
  return Checked(r, {kArgs, 72, 72ull + (id & 0xFFFF)}, [&] { return LutSetPrm(Lut(r), id, r.at(72)); });
}

QelStatus GetCap(const LutRequest& r, Room room) {
  return Checked(r, {kArgs, 72}, [&] { return LutGetCap(Lut(r), r.word(68), room.data()); });
}

// A routine that needs no argument checks, its arguments taken from the request by `fill`.
template <LutRow Row, typename Fill>
QelStatus Routine(const LutRequest& r, std::initializer_list<std::uint64_t> ends, Fill&& fill) {
  return Checked(r, ends, [&] {
    LutArgs args;
    fill(args);
    return LutApply(Lut(r), Row, args);
  });
}

QelStatus BitMask(const LutRequest& r, Room) {
  // A word at 68 and a value record from 72 to 84.
  return Routine<kLutBitMask>(r, {kArgs, 72, 84}, [&](LutArgs& a) {
    a.first = r.word(68);
    a.value = Value(r, 72);
  });
}

QelStatus Window(const LutRequest& r, Room) {
  // Window takes start and end first (68, 72), then two value records (76–88, 88–100). Ramp below
  // interleaves them instead: index, value, index, value.
  return Checked(r, {kArgs, 72, 76, 88, 100},
                 [&] { return LutWindow(Lut(r), Signed(r, 68), Signed(r, 72), Value(r, 76), Value(r, 88)); });
}

QelStatus Copy(const LutRequest& r, Room) {
  // The destination handle is the 32 bytes at 68, hence the end at 100. It is passed as it lies in
  // the request.
  return Checked(r, {kArgs, 100}, [&] { return LutCopy(Lut(r), reinterpret_cast<const QelHandle*>(r.at(68))); });
}

QelStatus Normal(const LutRequest& r, Room) {
  return Checked(r, {kArgs}, [&] { return LutNormal(Lut(r)); });
}

QelStatus Empty(const LutRequest& r, Room) {
  return Checked(r, {kArgs}, [&] {
    const LutHold hold(Lut(r));
    // A live LUT is still required, so a bad handle answers as one. A good handle always gets
    // kEmptyOperation.
    return LutReport(hold ? kEmptyOperation : kLutInvalidHandle);
  });
}

QelStatus Reverse(const LutRequest& r, Room) {
  return Checked(r, {kArgs}, [&] { return LutReverse(Lut(r)); });
}

// Shift and roll: one signed count.
template <LutRow Row>
QelStatus Count(const LutRequest& r, Room) {
  return Routine<Row>(r, {kArgs, 72}, [&](LutArgs& a) { a.first = Signed(r, 68); });
}

QelStatus Ramp(const LutRequest& r, Room) {
  return Checked(r, {kArgs, 72, 84, 88, 100},
                 [&] { return LutRamp(Lut(r), Signed(r, 68), Value(r, 72), Signed(r, 84), Value(r, 88)); });
}

QelStatus Gamma(const LutRequest& r, Room) {
  return Checked(r, {kArgs, 72}, [&] {
    float gamma = 0;
    std::memcpy(&gamma, r.at(68), sizeof gamma);
    return LutGamma(Lut(r), gamma);
  });
}

// Add ... xor and the one-value threshold: one value record.
template <LutRow Row>
QelStatus WithValue(const LutRequest& r, Room) {
  return Routine<Row>(r, {kArgs, 80}, [&](LutArgs& a) { a.value = Value(r, 68); });
}

QelStatus Threshold2(const LutRequest& r, Room) {
  return Routine<kLutThreshold2>(r, {kArgs, 80, 92}, [&](LutArgs& a) {
    a.value = Value(r, 68);
    a.other = Value(r, 80);
  });
}

QelStatus WriteData(const LutRequest& r, Room) {
  const std::uint32_t size = r.word(72);
  // 76ull makes the end a 64-bit sum, so a size near 2^32 cannot wrap into a short end and pass
  // the check.
  return Checked(r, {kArgs, 72, 76, 76ull + size}, [&] { return LutWriteData(Lut(r), r.word(68), r.at(76), size); });
}

QelStatus GetEntry(const LutRequest& r, Room room) {
  return Checked(r, {kArgs, 72, 76}, [&] {
    // The room's size is word 72 capped at 12 by LutAnswerSize. LutGetEntry refuses it when it
    // cannot hold the LUT's channels.
    return LutGetEntry(Lut(r), r.word(68), room.data(), static_cast<std::uint32_t>(room.size()));
  });
}

QelStatus SetEntry(const LutRequest& r, Room) {
  return Checked(r, {kArgs, 72, 84}, [&] { return LutSetEntry(Lut(r), r.word(68), Value(r, 72)); });
}

QelStatus Load(const LutRequest& r, Room) {
  // The path starts at 72, after the argument ending at 72, so its terminating zero must lie at 72
  // or later.
  return WithPath(r, {kArgs, 72}, 72, [&](const char* path) { return LutLoad(Lut(r), path); });
}

QelStatus Save(const LutRequest& r, Room) {
  return WithPath(r, {kArgs, 72}, 72, [&](const char* path) { return LutSave(Lut(r), path); });
}

// Fills the 13027 slot. ServeReadData is installed for that command instead, so this runs only
// when LutOperate is called with 13027 directly.
QelStatus NotServedHere(const LutRequest&, Room) { return kEmptyOperation; }

using Operation = QelStatus (*)(const LutRequest&, Room);
constexpr std::size_t kCommands = kLutLastCommand - kLutFirstCommand + 1;

// Indexed by command minus 13000. The 33 entries must stay in command order, because only their
// position ties each one to its command.
constexpr std::array<Operation, kCommands> kOperations{
    Free,       New,         NewFromFile,        GetPrm,       SetPrm,          GetCap,          // 13000-13005
    BitMask,    Window,      Copy,               Normal,       Empty,           Reverse,         // 13006-13011
    Count<kLutShift>,        Ramp,               Gamma,        WithValue<kLutAdd>,               // 13012-13015
    WithValue<kLutAnd>,      WithValue<kLutAbsDiff>,           WithValue<kLutSub>,               // 13016-13018
    WithValue<kLutScale>,    WithValue<kLutMax>, WithValue<kLutMin>,           WithValue<kLutOr>,  // 13019-13022
    WithValue<kLutXor>,      Count<kLutRoll>,    WithValue<kLutThreshold1>,    Threshold2,         // 13023-13026
    NotServedHere,           WriteData,          GetEntry,     SetEntry,        Load,            // 13027-13031
    Save,                                                                                        // 13032
};

QelStatus ServeCommand(QelMessageHeader* message) {
  const LutRequest request(message);
  // The answer size is known before the operation runs, so the room is sized up front and the
  // handler writes into it.
  return QelServeRequest(message, LutAnswerSize(request), [&](Room room) { return LutOperate(request, room); });
}

// 13027: the range is checked before the answer is made, so that the answer
// carries exactly the bytes read; the LUT stays held until they are copied.
QelStatus ServeReadData(QelMessageHeader* message) {
  const LutRequest request(message);
  // The API lock is released before the hold is taken, because a holder must never wait for a
  // LUT's turn while keeping the API lock.
  const std::uint8_t depth = ApiUnlockThread();
  const LutHold hold(Lut(request));
  std::uint64_t offset = 0;
  const std::uint32_t size = request.word(72);
  QelStatus status = request.check({kArgs, 72, 76});
  // The offset of index x E is found while the LUT is held and locked. The bytes are copied later
  // under the same hold.
  if (status == QEL_OK) status = hold ? LutDataRange(*hold.record(), request.word(68), size, &offset) : kLutInvalidHandle;
  LutReport(status);
  // If relocking fails, no answer is sent, and the hold is released on return.
  if (!ApiRelockThread(depth)) return kQelApiLockLost;  // nothing the lock guards may be touched
  QelMessageHeader* answer = nullptr;
  // A failed check still gets an answer: only the header, with the status in its command field.
  const std::uint32_t payload = status == QEL_OK ? size : 0;
  if (const QelStatus made = QelManAllocAnswer(message, sizeof(QelMessageHeader) + payload, &answer); made != QEL_OK)
    return made;
  // The hold is still alive here, so the record and its block cannot be destroyed before this
  // copy.
  if (payload != 0) std::memcpy(answer + 1, reinterpret_cast<const std::uint8_t*>(hold.record()->data) + offset, payload);
  answer->command = status;
  return QelManSendAnswer(answer);
}

}  // namespace

std::uint32_t LutAnswerSize(const LutRequest& request) {
  // 13001 and 13002 answer a handle. 13003 and 13005 answer the id's low 16 bits, so 0x00050004
  // gives 4 bytes. 13029 answers at most one value record. Every other command has no payload.
  switch (request.command()) {
    case 13001:
    case 13002: return sizeof(QelHandle);
    case 13003:
    case 13005: return request.word(68) & 0xFFFF;
    case 13029: return std::min(request.word(72), kLargestEntryAnswer);
    default: return 0;
  }
}

QelStatus LutOperate(const LutRequest& request, std::span<std::uint8_t> room) {
  const std::uint32_t command = request.command();
  // Commands outside the table answer kEmptyOperation without being reported.
  if (command < kLutFirstCommand || command > kLutLastCommand) return kEmptyOperation;
  return kOperations[command - kLutFirstCommand](request, room);
}

QelStatus LutInstallCommands(HostFuncHandler** token) {
  std::array<QelFuncHandler, kCommands> table{};
  table.fill(ServeCommand);
  // Every command goes through ServeCommand except 13027, whose answer size depends on its range
  // check.
  table[kLutReadDataCommand - kLutFirstCommand] = ServeReadData;
  return QelManNewFuncHandler(kLutFirstCommand, kLutLastCommand, table.data(), token);
}
