// Buffer commands 9000-9037: the table, and the handlers of creation, release
// and parameters. Creating commands answer with the new handle at 36.
#include <array>

#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelBuff/BufferCommands.h"
#include "source/QelBuff/BufferFile.h"
#include "source/QelBuff/BufferServe.h"

namespace {

constexpr std::uint32_t kHandleSize = sizeof(QelHandle);
// Parameters and capabilities carry at most this many bytes.
constexpr std::uint32_t kLargestValue = 64;

// Copies the handle to the start of the answer payload, and copies nothing for a null handle.
void PutHandle(const BufferAnswer& answer, const QelHandle* handle) {
  if (handle != nullptr) std::memcpy(answer.payload, handle, kHandleSize);
}

// The handle is written only on success, so a failed creation leaves the payload as BufferServe
// gave it.
QelStatus NewAndAnswer(const BufferAnswer& answer, QelStatus status, const QelHandle* handle) {
  if (status == QEL_OK) PutHandle(answer, handle);
  return status;
}

// The value of a parameter whose physical address is seen from another board.
void RaiseForOtherBoards(const BufferRequest& request, std::uint32_t id, std::uint8_t* value) {
  // Only ids 0x90008 and 0x170008, from a source not on this board, are changed. The 64-bit value
  // is raised by the buffer's parameter 0x140008, and if that read fails the value is left as
  // read.
  const auto* header = reinterpret_cast<const QelMessageHeader*>(request.at(0));
  if ((id != 0x90008 && id != 0x170008) || HostIsOnThisBoard(header->source)) return;
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::memcpy(&address, value, sizeof address);
  if (BufferGetPrm(request.handle(kBufferHandleOffset), 0x140008, &offset) != QEL_OK) return;
  address += offset;
  std::memcpy(value, &address, sizeof address);
}

QelStatus ReadValue(QelMessageHeader* message, QelStatus (*read)(const QelHandle*, std::uint32_t, void*)) {
  const BufferRequest peek(message);
  // The answer size is the low 16 bits of the id at 68, read before the request is checked. For
  // example, id 0x90008 answers 8 bytes.
  const std::uint32_t size = peek.word(68) & 0xFFFFu;
  return BufferServe(message, size, [read](const BufferRequest& request, const BufferAnswer& answer) {
    if (const QelStatus status = request.check({68, 72}); status != QEL_OK) return status;
    const std::uint32_t id = request.word(68);
    // Zeroed, so bytes the read does not fill answer as zero, and at most 64 bytes are ever copied
    // out.
    std::uint8_t value[kLargestValue] = {};
    // The descriptor is read while no free of it can run.
    const QelStatus status = BufferGuarded(false, [&] {
      const QelStatus got = read(request.handle(kBufferHandleOffset), id, value);
      // Only parameters are raised, never capabilities.
      if (got == QEL_OK && read == BufferGetPrm) RaiseForOtherBoards(request, id, value);
      return got;
    });
    if (status != QEL_OK) return status;
    std::memcpy(answer.payload, value, std::min(answer.size, kLargestValue));
    return QEL_OK;
  });
}

}  // namespace

QelStatus BufferCmdFree(QelMessageHeader* message) {
  return BufferServe(message, 0, [](const BufferRequest& request, const BufferAnswer&) {
    // The free runs under the guard held whole, so no shared reader of the descriptor runs during
    // it.
    if (const QelStatus status = request.check({68}); status != QEL_OK) return status;
    // A data operation that runs long (a file on a slow disk) keeps the free
    // waiting for its bound only; the client may free the buffer again.
    return BufferGuarded(true, [&] { return BufferFree(request.handle(kBufferHandleOffset)); });
  });
}

QelStatus BufferCmdNew(QelMessageHeader* message) {
  return BufferServe(message, kHandleSize, [](const BufferRequest& request, const BufferAnswer& answer) {
    if (const QelStatus status = request.check({68, 72, 76, 80, 84}); status != QEL_OK) return status;
    QelHandle* handle = nullptr;
    // Words 68, 72, 76 and 80 are passed to BufferNew in that order.
    const QelStatus status = BufferNew(request.word(68), request.word(72), request.word(76), request.word(80), &handle);
    return NewAndAnswer(answer, status, handle);
  });
}

// A request of another process names that process's memory, by address or
// by physical address: no buffer is made on it here.
QelStatus RefuseOtherProcesssMemory(const BufferRequest& request) {
  // When the request's addresses belong to this process, anything passes. Otherwise a nonzero quad
  // at 92 is refused with 9, checked before a nonzero quad at 84 refused with 8, so both nonzero
  // gives 9.
  if (QelRequestAddressesAreOurs()) return QEL_OK;
  if (request.quad(92) != 0) return BufferStatus(9, 0x35);
  return request.quad(84) != 0 ? BufferStatus(8, 0x35) : QEL_OK;
}

QelStatus BufferCmdNewEx(QelMessageHeader* message) {
  return BufferServe(message, kHandleSize, [](const BufferRequest& request, const BufferAnswer& answer) {
    if (const QelStatus status = request.check({68, 72, 76, 80, 84, 92, 100}); status != QEL_OK) return status;
    // The refusal comes before any buffer is made.
    if (const QelStatus status = RefuseOtherProcesssMemory(request); status != QEL_OK) return status;
    QelHandle* handle = nullptr;
    const QelStatus status = BufferNewEx(request.word(68), request.word(72), request.word(76), request.word(80),
                                         request.quad(84), request.quad(92), &handle);
    return NewAndAnswer(answer, status, handle);
  });
}

QelStatus BufferCmdNewChild(QelMessageHeader* message) {
  return BufferServe(message, kHandleSize, [](const BufferRequest& request, const BufferAnswer& answer) {
    if (const QelStatus status = request.check({68, 72, 76, 80, 84}); status != QEL_OK) return status;
    QelHandle* handle = nullptr;
    // Whole, as a free holds it: the parent's child count changes.
    const QelStatus status = BufferGuarded(true, [&] {
      return BufferNewChild(request.handle(kBufferHandleOffset), request.word(68), request.word(72), request.word(76),
                            request.word(80), &handle);
    });
    return NewAndAnswer(answer, status, handle);
  });
}

QelStatus BufferCmdNewFromFile(QelMessageHeader* message) {
  return BufferServe(message, kHandleSize, [](const BufferRequest& request, const BufferAnswer& answer) {
    if (const QelStatus status = request.check({68, 72, 73}); status != QEL_OK) return status;
    const std::string name = request.text(72, kBufferNameField);
    BufferDescriptor header{};
    // Any header status other than kBufferFileOk comes back with kBufferModule added.
    if (const std::uint32_t status = BufferLoadRawHeader(name.c_str(), &header); status != kBufferFileOk)
      return status | kBufferModule;
    QelHandle* handle = nullptr;
    // The buffer is sized from the file's own width, height and format, with word 68 as the last
    // value.
    if (const QelStatus status = BufferNew(header.width, header.height, header.format, request.word(68), &handle);
        status != QEL_OK)
      return status;
    // A failed load frees the new buffer, so no handle is answered or left behind.
    if (const QelStatus status = BufferLoadFile(handle, kBufferFileNative, name.c_str()); status != QEL_OK) {
      BufferFree(handle);
      return status;
    }
    PutHandle(answer, handle);
    return QEL_OK;
  });
}

QelStatus BufferCmdGetPrm(QelMessageHeader* message) { return ReadValue(message, BufferGetPrm); }
QelStatus BufferCmdGetCap(QelMessageHeader* message) { return ReadValue(message, BufferGetCap); }

QelStatus BufferCmdSetPrmEx(QelMessageHeader* message) {
  return BufferServe(message, 0, [](const BufferRequest& request, const BufferAnswer&) {
    if (const QelStatus status = request.check({68, 72}); status != QEL_OK) return status;
    const std::uint32_t id = request.word(68);
    // The second check also covers the value: it runs from 72 for the low 16 bits of the id, so id
    // 0x90008 needs bytes up to 80.
    if (const QelStatus status = request.check({68, 72, 72ull + (id & 0xFFFFu)}); status != QEL_OK) return status;
    // A copy of the request's handle on this thread's stack, which the lookup
    // knows readable without a system call (the message lies in the memory
    // library's pool): a client's give-back of each frame's buffer comes here.
    const QelHandle* named = request.handle(kBufferHandleOffset);
    const QelHandle buffer = named != nullptr ? *named : QelHandle{};
    // A null handle is passed on as null, and BufferSetPrmEx decides what that means.
    return BufferSetPrmEx(named != nullptr ? &buffer : nullptr, id, request.at(72));
  });
}

QelStatus BufferCmdNewShared(QelMessageHeader* message) {
  return BufferServe(message, kHandleSize, [](const BufferRequest& request, const BufferAnswer& answer) {
    if (const QelStatus status = request.check({68, 72, 76, 80, 84, 85}); status != QEL_OK) return status;
    const std::string name = request.text(84, kBufferNameField);
    QelHandle* handle = nullptr;
    const QelStatus status = BufferNewShared(request.word(68), request.word(72), request.word(76), request.word(80),
                                             name.c_str(), &handle);
    return NewAndAnswer(answer, status, handle);
  });
}

QelStatus BufferCmdAttachShared(QelMessageHeader* message) {
  return BufferServe(message, kHandleSize, [](const BufferRequest& request, const BufferAnswer& answer) {
    if (const QelStatus status = request.check({68, 72, 73}); status != QEL_OK) return status;
    const std::string name = request.text(72, kBufferNameField);
    QelHandle* handle = nullptr;
    const QelStatus status = BufferAttachShared(request.word(68), name.c_str(), &handle);
    return NewAndAnswer(answer, status, handle);
  });
}

std::shared_timed_mutex& BufferDataGuard() {
  // Allocated and never deleted, so it stays usable for threads still holding it during exit.
  static auto* guard = new std::shared_timed_mutex;  // held by threads that may outlive the statics at exit
  return *guard;
}

QelApartRequests& BufferApart() {
  static auto* apart = new QelApartRequests;  // its threads may outlive the statics at exit
  return *apart;
}

QelStatus BufferCmdNotSupported(QelMessageHeader* message) {
  // Unsupported commands still pass through BufferServe, answering no bytes with
  // kBufferNotSupported.
  return BufferServe(message, 0, [](const BufferRequest&, const BufferAnswer&) { return kBufferNotSupported; });
}

namespace {

// Entry i handles command kBufferFirstCommand + i, so the order is the command numbering. The 38
// entries cover 9000 to 9037, and one entry added or removed in the middle would shift every
// command after it.
constexpr std::array<QelFuncHandler, kBufferLastCommand - kBufferFirstCommand + 1> kBufferTable{
    BufferCmdFree,            BufferCmdNew,          BufferCmdNewEx,          BufferCmdNewChild,          // 9000-9003
    BufferCmdNewFromFile,     BufferCmdGetPrm,       BufferCmdSetPrmEx,       BufferCmdGetCap,            // 9004-9007
    BufferCmdRead,            BufferCmdWrite,        BufferCmdReadDots,       BufferCmdWriteDots,         // 9008-9011
    BufferCmdReadElement,     BufferCmdWriteElement, BufferCmdReadElementValue, BufferCmdWriteElementValue,  // 9012-9015
    BufferCmdReadLine,        BufferCmdWriteLine,    BufferCmdReadRect,       BufferCmdWriteRect,         // 9016-9019
    BufferCmdClear,           BufferCmdClearEx,      BufferCmdCopy,           BufferCmdCopyRect,          // 9020-9023
    BufferCmdLoad,            BufferCmdSave,         BufferCmdClearBlack,     BufferCmdDecodeBayer,       // 9024-9027
    BufferCmdComputeWhiteBalance, BufferCmdConvertFormat, BufferCmdSplitPlanes, BufferCmdMergePlanes,   // 9028-9031
    BufferCmdNotSupported,    BufferCmdNotSupported, BufferCmdNotSupported,                              // 9032-9034
    BufferCmdNewShared,       BufferCmdAttachShared, BufferCmdNotSupported,                              // 9035-9037
};

}  // namespace

QelStatus InstallBufferCommands(HostFuncHandler** token) {
  // Registers the whole range with this table, and the token it fills is what BufferServerFree
  // gives back.
  return QelManNewFuncHandler(kBufferFirstCommand, kBufferLastCommand, kBufferTable.data(), token);
}

QelStatus BufferServerFree(HostFuncHandler** token) {
  // A null token, or one never filled, is passed over. QEL_OK is returned in every case.
  if (token != nullptr && *token != nullptr) ManServerFree(token);
  return QEL_OK;
}
