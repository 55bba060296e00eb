// General I/O commands 21000-21014 (21007 and 21008 have no handler).
// Requests carry a server handle (21000, 21002, 21012) or a GIO handle at 36
// and their arguments in order from 68; an argument that passes the
// request's end is refused with kind 0x32 and the argument's position (the
// handle at 36 being the first).
#include <array>
#include <cstring>

#include "source/QelAPI/QelRequest.h"
#include "source/QelAPI/QelServe.h"
#include "source/qelgio/GioApi.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

using Room = std::span<std::uint8_t>;

// Commands 21000 to 21014. Serve indexes kOperations by command minus kFirst, so this range fixes
// the table at 15 slots.
constexpr std::uint32_t kFirst = 21000, kLast = 21014;
constexpr std::uint32_t kHandleAt = 36, kArgs = 68;
// A failed open writes its status at this byte of the answer. The handle would otherwise start at
// byte 0.
constexpr std::uint32_t kFailedOpenStatusAt = 24;

// Binds the module part and kind 0x32 into every check of the request. Handle() reads the server
// or GIO handle at byte 36.
struct GioRequest : QelRequest {
  explicit GioRequest(const QelMessageHeader* message) : QelRequest(message, kGioModule, 0x32) {}
  const QelHandle* Handle() const { return handle(kHandleAt); }
};

// Ends holds the byte just past each argument. For Open, {68, 72} covers the handle, which ends at
// 68, and the unit word at 68-72. The body runs only when r.check passes all of them.
template <typename Body>
QelStatus Checked(const GioRequest& r, std::initializer_list<std::uint64_t> ends, Body&& body) {
  if (const QelStatus status = r.check(ends); status != QEL_OK) return status;
  return body();
}

template <typename Value>
void Put(Room room, const Value& value) {
  std::memcpy(room.data(), &value, std::min(room.size(), sizeof value));
}

// A failed open answers zeros with the status at 24.
QelStatus Open(const GioRequest& r, Room room) {
  // GioOpen writes the new handle straight into the room, which AnswerSize makes sizeof(QelHandle)
  // bytes.
  return Checked(r, {kArgs, 72}, [&] {
    const QelStatus status = GioOpen(r.Handle(), r.word(68), reinterpret_cast<QelHandle*>(room.data()));
    if (status != QEL_OK) std::memcpy(room.data() + kFailedOpenStatusAt, &status, sizeof status);
    return status;
  });
}

QelStatus Close(const GioRequest& r, Room) {
  return Checked(r, {kArgs}, [&] { return GioClose(r.Handle()); });
}

QelStatus UnitCount(const GioRequest& r, Room room) {
  return Checked(r, {kArgs}, [&] {
    // The count starts at 0, so the answer carries 0 if the call leaves it unset. The answer is
    // written whatever the status.
    std::uint32_t count = 0;
    const QelStatus status = GioGetUnitCount(r.Handle(), &count);
    Put(room, count);
    return status;
  });
}

QelStatus Refresh(const GioRequest& r, Room) {
  return Checked(r, {kArgs}, [&] { return GioRefreshUnit(r.Handle()); });
}

QelStatus GetPrm(const GioRequest& r, Room room) {
  // The answer room is sized from the low 16 bits of the id at 68 (see AnswerSize). For example,
  // id 0x10008 gives GioGetPrm 8 bytes to write.
  return Checked(r, {kArgs, 72}, [&] { return GioGetPrm(r.Handle(), r.word(68), room.data()); });
}

QelStatus GetCap(const GioRequest& r, Room room) {
  return Checked(r, {kArgs, 72}, [&] { return GioGetCap(r.Handle(), r.word(68), room.data()); });
}

QelStatus SetPrm(const GioRequest& r, Room) {
  // The id is at 68-72 and the value at 72-76.
  return Checked(r, {kArgs, 72, 76}, [&] { return GioSetPrm(r.Handle(), r.word(68), r.word(72)); });
}

QelStatus Unregister(const GioRequest& r, Room) {
  // The function is a 64-bit quad at 68, so its end is 76 rather than 72.
  return Checked(r, {kArgs, 76}, [&] { return GioUnregisterCallback(r.Handle(), r.quad(68)); });
}

QelStatus ReadInputs(const GioRequest& r, Room room) {
  return Checked(r, {kArgs}, [&] {
    std::uint32_t value = 0;
    const QelStatus status = GioReadInputs(r.Handle(), &value);
    Put(room, value);
    return status;
  });
}

QelStatus WriteOutputs(const GioRequest& r, Room) {
  // The mask is at 68 and the value at 72.
  return Checked(r, {kArgs, 72, 76}, [&] { return GioWriteOutputs(r.Handle(), r.word(68), r.word(72)); });
}

// The server handle is looked at only when the request carries more than its header.
QelStatus ReleaseUnits(const GioRequest& r, Room) {
  if (r.size() <= kHandleAt) return GioReleaseServerUnits(nullptr);
  // A longer request must hold the whole handle up to 68 before it is used.
  return Checked(r, {kArgs}, [&] { return GioReleaseServerUnits(r.Handle()); });
}

QelStatus Register(const GioRequest& r, Room) {
  // The kind is at 68 and the lines at 72. The function quad ends at 84 and the context quad at
  // 92. The 32-byte descriptor at 92 ends at 124 and is passed by address.
  return Checked(r, {kArgs, 72, 76, 84, 92, 124}, [&] {
    return GioRegisterCallback(r.Handle(), r.word(68), r.word(72), r.quad(76), r.quad(84), r.at(92));
  });
}

QelStatus DeviceValue(const GioRequest& r, Room) {
  return Checked(r, {kArgs, 72, 76}, [&] { return GioSetDeviceValue(r.Handle(), r.word(68), r.word(72)); });
}

using Operation = QelStatus (*)(const GioRequest&, Room);
// Entry i serves command 21000 + i. The two null entries get no handler at install.
constexpr std::array<Operation, kLast - kFirst + 1> kOperations{
    Open,       Close,      UnitCount,    Refresh,      GetPrm,   GetCap,      SetPrm, nullptr,  // 21000-21007
    nullptr,    Unregister, ReadInputs,   WriteOutputs, ReleaseUnits, Register, DeviceValue,     // 21008-21014
};

// The bytes the answer room needs. Commands 21004 and 21005 size it from the request's own id
// word, e.g. 0x20004 gives 4; any command not listed answers nothing.
std::uint32_t AnswerSize(const GioRequest& r, std::uint32_t command) {
  switch (command) {
    case 21000: return sizeof(QelHandle);
    case 21002:
    case 21010: return 4;
    case 21004:
    case 21005: return r.word(68) & 0xFFFF;
    default: return 0;
  }
}

QelStatus Serve(QelMessageHeader* message) {
  const GioRequest request(message);
  const std::uint32_t command = message->command;
  // Serve is installed only for non-null entries, so the operation looked up here is never null.
  return QelServeRequest(message, AnswerSize(request, command),
                         [&](Room room) { return kOperations[command - kFirst](request, room); });
}

}  // namespace

QelStatus GioInstallCommands(HostFuncHandler** token) {
  // Entries with an operation get Serve, the rest null. QelManNewFuncHandler receives the range
  // with the table and fills the token.
  std::array<QelFuncHandler, kOperations.size()> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = kOperations[i] != nullptr ? Serve : nullptr;
  return QelManNewFuncHandler(kFirst, kLast, table.data(), token);
}

QelStatus GioUninstallCommands(HostFuncHandler** token) {
  // A null token, or one already null, is a no-op, and the answer is QEL_OK either way.
  if (token != nullptr && *token != nullptr) ManServerFree(token);
  return QEL_OK;
}
