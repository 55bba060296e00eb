// Serial-port commands 27000-27011. Requests carry the serial handle at 36
// (27005-27011) and their arguments in order from 68; an argument or a
// byte block that passes the request's end is refused with kind 0x32 and the
// argument's position (the field at 36 being the first).
#include <array>
#include <cstring>

#include "source/QelAPI/QelRequest.h"
#include "source/QelAPI/QelServe.h"
#include "source/qelserial/SerialApi.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

using Room = std::span<std::uint8_t>;

// The twelve commands index kOperations by command minus kFirst, so 27000 picks slot 0 and 27011
// slot 11.
constexpr std::uint32_t kFirst = 27000, kLast = 27011;
constexpr std::uint32_t kHandleAt = 36, kArgs = 68;
// Refusal kind for a short request; the status also carries the 1-based position of the first
// unreached end: Open without a port gives 0x7800332.
constexpr QelStatus kShort = 0x32;

struct SerialRequest : QelRequest {
  explicit SerialRequest(const QelMessageHeader* message) : QelRequest(message, kSerialModule, kShort) {}
  const QelHandle* Serial() const { return handle(kHandleAt); }
  // The opaque identifier from 68, null when the request carries none.
  const void* Identifier() const { return holds(kArgs + 1ull) ? at(kArgs) : nullptr; }
};

template <typename Body>
QelStatus Checked(const SerialRequest& r, std::initializer_list<std::uint64_t> ends, Body&& body) {
  // Each end is an offset the request must reach; the body runs only when the check passes.
  if (const QelStatus status = r.check(ends); status != QEL_OK) return status;
  return body();
}

QelStatus PortCount(const SerialRequest& r, Room room) {
  std::uint32_t count = 0;
  const QelStatus status = SerialGetPortCount(r.Identifier(), &count);
  // The count word is written whatever the status, from the 0 it starts at.
  std::memcpy(room.data(), &count, sizeof count);
  return status;
}

QelStatus ReleasePorts(const SerialRequest&, Room) { return SerialReleaseClientPorts(); }

QelStatus Open(const SerialRequest& r, Room room) {
  // The ends cover the server handle from 68 and the port word at 100.
  return Checked(r, {kArgs, 100, 104},
                 [&] { return SerialOpen(r.handle(kArgs), r.word(100), reinterpret_cast<QelHandle*>(room.data())); });
}

template <bool Alternate>
QelStatus OpenResolved(const SerialRequest& r, Room room) {
  // No ends are checked here: a request too short for the identifier passes null.
  return SerialOpenResolved(r.Identifier(), Alternate, reinterpret_cast<QelHandle*>(room.data()));
}

QelStatus Close(const SerialRequest& r, Room) {
  return Checked(r, {kArgs}, [&] { return SerialClose(r.Serial()); });
}

QelStatus Reset(const SerialRequest& r, Room) {
  return Checked(r, {kArgs}, [&] { return SerialResetSettings(r.Serial()); });
}

QelStatus GetCap(const SerialRequest& r, Room room) {
  // The id at 68 picks the capability; the room it is written into is sized from that same id by
  // AnswerSize.
  return Checked(r, {kArgs, 72}, [&] { return SerialGetCap(r.Serial(), r.word(68), room.data()); });
}

QelStatus GetPrm(const SerialRequest& r, Room room) {
  return Checked(r, {kArgs, 72}, [&] { return SerialGetPrm(r.Serial(), r.word(68), room.data()); });
}

QelStatus SetPrm(const SerialRequest& r, Room) {
  return Checked(r, {kArgs, 72, 76}, [&] { return SerialSetPrm(r.Serial(), r.word(68), r.word(72)); });
}

// The count at 36, the bytes read from 40.
QelStatus Read(const SerialRequest& r, Room room) {
  return Checked(r, {kArgs, 72, 76}, [&] {
    const std::uint32_t size = r.word(68);
    // A size past 65536 is refused before reading, since AnswerSize then gives a room of only the
    // count word.
    if (size > kSerialLargestRead) return kSerialReadTooLarge;
    std::uint32_t count = 0;
    const QelStatus status = SerialRead(r.Serial(), room.data() + 4, size, &count, r.word(72));
    // The count is clamped to size so the answer never claims more bytes than the room's 4 + size
    // holds.
    count = std::min(count, size);
    std::memcpy(room.data(), &count, sizeof count);
    return status;
  });
}

QelStatus Write(const SerialRequest& r, Room room) {
  // Read before the check, the size sets the last end: 10 claimed but 4 sent leaves the fourth end
  // unreached, giving 0x7800432.
  const std::uint32_t size = r.word(68);
  return Checked(r, {kArgs, 72, 76, 76ull + size}, [&] {
    std::uint32_t count = 0;
    const QelStatus status = SerialWrite(r.Serial(), r.at(76), size, &count, r.word(72));
    std::memcpy(room.data(), &count, sizeof count);
    return status;
  });
}

using Operation = QelStatus (*)(const SerialRequest&, Room);
constexpr std::array<Operation, kLast - kFirst + 1> kOperations{
    PortCount, ReleasePorts, Open,   OpenResolved<false>, OpenResolved<true>, Close,  // 27000-27005
    Reset,     GetCap,       GetPrm, SetPrm,              Read,               Write,  // 27006-27011
};

std::uint32_t AnswerSize(const SerialRequest& r, std::uint32_t command) {
  switch (command) {
    case 27002:
    case 27003:
    case 27004: return sizeof(QelHandle);
    case 27007:
    // Capability and parameter answers take the id's low 16 bits as their size, never under 4:
    // 0x10004 gives 4.
    case 27008: return std::max<std::uint32_t>(r.word(68) & 0xFFFF, 4);
    // A read's answer is the count word plus the bytes asked for, or only the count when the size
    // is over the limit.
    case 27010: return 4 + (r.word(68) <= kSerialLargestRead ? r.word(68) : 0);
    case 27000:
    case 27011: return 4;
    default: return 0;
  }
}

QelStatus Serve(QelMessageHeader* message) {
  const SerialRequest request(message);
  const std::uint32_t command = message->command;
  return QelServeRequest(message, AnswerSize(request, command),
                         [&](Room room) { return kOperations[command - kFirst](request, room); });
}

}  // namespace

QelStatus SerialServerInit(HostFuncHandler** token) {
  std::array<QelFuncHandler, kOperations.size()> table{};
  // Every slot gets the same Serve, which picks the operation by command itself.
  table.fill(Serve);
  return QelManNewFuncHandler(kFirst, kLast, table.data(), token);
}

QelStatus SerialServerFree(HostFuncHandler** token) {
  // Frees only a handler that was made, and reports success either way.
  if (token != nullptr && *token != nullptr) ManServerFree(token);
  return QEL_OK;
}
