// The server side of transfer commands 16000-16021: each handler reads its
// fields from the request (never past its end), calls the transfer manager
// with the API lock released and answers with the status in word 7; a start
// and a wait are answered apart (QelServeApart.h).
#include <array>
#include <cstring>

#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelServe.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelAPI/QelServeApart.h"
#include "source/QelXfer/XferManager.h"
#include "source/QelXfer/XferServer.h"
#include "source/QelXfer/XferStatus.h"

namespace {

// Handlers sit in a table indexed by command minus kFirst. With kLast the range covers 22
// commands.
constexpr std::uint32_t kFirst = 16000;
constexpr std::uint32_t kLast = 16021;
constexpr std::uint32_t kHandleSize = sizeof(QelHandle);
constexpr std::uint32_t kAt = 36;  // the first field after the header

// The caller's token place: the instance may free the registration through it too.
HostFuncHandler** g_tokenPlace = nullptr;

// The fields of one request, copied out so that nothing is read unaligned
// or past the message.
class Fields {
 public:
  // Offsets are counted from the start of the message, header included. The limit is the size the
  // header itself declares.
  explicit Fields(const QelMessageHeader* message)
      : bytes_(reinterpret_cast<const std::uint8_t*>(message)), size_(message->size) {}
  // `end` is an exclusive offset: a 4-byte word at 68 needs reaches(72).
  bool reaches(std::uint32_t end) const { return end <= size_; }
  std::uint32_t size() const { return size_; }
  QelHandle handle(std::uint32_t at) const { return copy<QelHandle>(at); }
  std::uint32_t word(std::uint32_t at) const { return copy<std::uint32_t>(at); }
  std::uint64_t quad(std::uint32_t at) const { return copy<std::uint64_t>(at); }
  XferPairDesc desc(std::uint32_t at) const { return copy<XferPairDesc>(at); }
  // No bounds check is made here, so callers must have checked reaches for the bytes they read.
  // CmdSetPrm does this through Serve's `needed`.
  const std::uint8_t* at(std::uint32_t offset) const { return bytes_ + offset; }

 private:
  // A field that does not fit in the message reads as a value-initialized T instead of failing.
  // For example, in a 40-byte message a handle at 36 comes back zeroed.
  template <typename T>
  T copy(std::uint32_t at) const {
    T value{};
    if (reaches(at + static_cast<std::uint32_t>(sizeof(T)))) std::memcpy(&value, bytes_ + at, sizeof(T));
    return value;
  }
  const std::uint8_t* bytes_;
  std::uint32_t size_;
};

// One command: the answer first (its failure is returned with no answer),
// the operation with the API lock released, the status into the answer.
template <typename Operation>
QelStatus Serve(QelMessageHeader* message, std::uint32_t needed, std::uint32_t payload, Operation&& operation) {
  // The answer holds room for the header plus `payload` bytes, which follow the header directly.
  QelMessageHeader* answer = nullptr;
  const QelStatus allocated =
      QelManAllocAnswer(message, static_cast<std::uint32_t>(sizeof(QelMessageHeader)) + payload, &answer);
  // If no answer can be allocated, the allocation's status is returned and the client gets no
  // answer at all.
  if (allocated != QEL_OK) return allocated;
  auto* out = reinterpret_cast<std::uint8_t*>(answer + 1);
  // The payload is zeroed, so any bytes the operation leaves unwritten go back as zeros. This
  // includes a handle that was never made, or value bytes beyond 8.
  std::memset(out, 0, payload);
  const Fields fields(message);
  // The size check comes after the allocation, so a short request still gets an answer, carrying
  // the bad-argument status and no call to the manager.
  if (!fields.reaches(needed)) {
    answer->command = XferStatus(1, kXferKindBadArgument);
    return QelManSendAnswer(answer);
  }
  // Only the operation runs after ApiUnlockThread. The allocation and size check above happen
  // before the unlock, and the returned depth is handed on to QelSendAnswerRelocked.
  const std::uint8_t depth = ApiUnlockThread();
  const QelStatus status = operation(fields, out);
  return QelSendAnswerRelocked(depth, answer, status);
}

// Commands on a transfer handle alone.
template <QelStatus (*Operation)(const QelHandle*)>
QelStatus OnTransfer(QelMessageHeader* message) {
  // The handle is copied into a local, so the manager gets a pointer to an aligned copy, not into
  // the request.
  return Serve(message, kAt + kHandleSize, 0, [](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(kAt);
    return Operation(&xfer);
  });
}

// A null `made` writes nothing, which leaves the zeroed payload from Serve as the answer.
void PutHandle(std::uint8_t* out, const QelHandle* handle) {
  if (handle != nullptr) std::memcpy(out, handle, kHandleSize);
}

QelStatus CmdNewShort(QelMessageHeader* message) {
  // The layout is three handles at 36, 68 and 100 followed by the pair descriptor at 132. The 152
  // bytes needed cover the descriptor, and the created handle goes into a payload of kHandleSize
  // bytes.
  return Serve(message, 152, kHandleSize, [](const Fields& f, std::uint8_t* out) {
    const QelHandle server = f.handle(36), source = f.handle(68), destination = f.handle(100);
    const XferPairDesc desc = f.desc(132);
    QelHandle* made = nullptr;
    const QelStatus status = XferNewShort(&server, &source, &destination, &desc, &made);
    PutHandle(out, made);
    return status;
  });
}

QelStatus CmdAddPairShort(QelMessageHeader* message) {
  // Same layout as CmdNewShort, with the transfer handle at 36 in place of the server and no
  // payload.
  return Serve(message, 152, 0, [](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(36), source = f.handle(68), destination = f.handle(100);
    const XferPairDesc desc = f.desc(132);
    return XferAddPairShort(&xfer, &source, &destination, &desc);
  });
}

// 16006 and 16007: the value, as many bytes as the id's low 16 bits.
template <bool Capability>
QelStatus CmdGetValue(QelMessageHeader* message) {
  // The id is peeked before Serve because the payload size must be known when the answer is
  // allocated. A message shorter than 72 bytes reads id 0, giving an empty payload, and Serve then
  // answers it with the bad-argument status.
  const Fields peek(message);
  const std::uint32_t size = peek.word(68) & 0xFFFFu;
  return Serve(message, 72, size, [size](const Fields& f, std::uint8_t* out) {
    const QelHandle xfer = f.handle(36);
    const std::uint32_t id = f.word(68);
    // The value goes through an 8-byte buffer. For a capability only its first 4 bytes are filled
    // and the rest stay zero.
    std::array<std::uint8_t, 8> value{};
    QelStatus status = QEL_OK;
    if constexpr (Capability) {
      std::uint32_t word = 0;
      status = XferGetCap(&xfer, id, &word);
      std::memcpy(value.data(), &word, sizeof word);
    } else {
      status = XferGetPrm(&xfer, id, value.data());
    }
    // At most 8 bytes are copied. An id whose low 16 bits are 4 gives a 4-byte answer; a size
    // above 8 leaves the remaining payload zeroed.
    std::memcpy(out, value.data(), std::min<std::size_t>(size, value.size()));
    return status;
  });
}

QelStatus CmdSetPrm(QelMessageHeader* message) {
  const Fields peek(message);
  const std::uint32_t size = peek.word(68) & 0xFFFFu;
  // `needed` includes the value bytes at 72, so f.at(72) is read only when they lie inside the
  // message. Since size is at most 0xFFFF, the sum cannot overflow.
  return Serve(message, 72 + size, 0, [size](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(36);
    std::array<std::uint8_t, 8> value{};
    // Values longer than 8 bytes are cut to 8; shorter ones are padded with zeros.
    std::memcpy(value.data(), f.at(72), std::min<std::size_t>(size, value.size()));
    return XferSetPrm(&xfer, f.word(68), value.data());
  });
}

// Requests that may wait as long as the client asks (a wait, a start that
// snaps and waits for its frame) are answered apart, on a thread of their
// own: the threads that answer every other request never wait with them.
QelApartRequests& Apart() {
  static auto* apart = new QelApartRequests;  // its threads may outlive the statics at exit
  return *apart;
}

template <typename Operation>
QelStatus ServeApart(QelMessageHeader* message, Operation&& operation) {
  const Fields fields(message);
  // A request too short to hold the handle and word is sent through Serve. There it fails the
  // 72-byte check and gets the ordinary bad-argument answer, and the lambda never runs.
  if (!fields.reaches(72)) return Serve(message, 72, 0, [](const Fields&, std::uint8_t*) { return QEL_OK; });
  const QelHandle xfer = fields.handle(36);
  const std::uint32_t word = fields.word(68);
  // The handle, word and operation are captured by value, so the answering thread works on its own
  // copies. The operation receives a pointer to the captured handle.
  return Apart().Serve(message, 0, kXferResource,
                       [xfer, word, operation](std::span<std::uint8_t>) { return operation(&xfer, word); });
}

QelStatus CmdStart(QelMessageHeader* message) {
  return ServeApart(message, [](const QelHandle* xfer, std::uint32_t frames) {
    // The word at 68 is reinterpreted as a signed frame count; for example, 0xFFFFFFFF arrives as
    // -1.
    return XferStart(xfer, static_cast<std::int32_t>(frames));
  });
}

QelStatus CmdWait(QelMessageHeader* message) {
  // The word at 68 is passed through unchanged as the timeout in milliseconds.
  return ServeApart(message, [](const QelHandle* xfer, std::uint32_t timeoutMs) { return XferWait(xfer, timeoutMs); });
}

QelStatus CmdRegisterCallback(QelMessageHeader* message) {
  // The 120 bytes needed cover the word at 116. The server handle at 68 is used only when the
  // request's addresses are not this process's own.
  return Serve(message, 120, 0, [](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(36), server = f.handle(68);
    if (QelRequestAddressesAreOurs()) return XferRegisterLocalCallback(&xfer, f.word(116), f.quad(100), f.quad(108));
    return XferRegisterCallback(&xfer, f.word(116), f.quad(100), f.quad(108), &server);
  });
}

QelStatus CmdUnregisterCallback(QelMessageHeader* message) {
  // The 64-bit value at 68 is the only field besides the transfer handle, hence the 76 bytes
  // needed.
  return Serve(message, 76, 0, [](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(36);
    return XferUnregisterCallback(&xfer, f.quad(68));
  });
}

QelStatus CmdAddDestinationLocked(QelMessageHeader* message) {
  // Three handles and a trailing word at 132 make up the 136 bytes needed.
  return Serve(message, 136, 0, [](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(36), source = f.handle(68), destination = f.handle(100);
    return XferAddDestinationLocked(&xfer, &source, &destination, f.word(132));
  });
}

QelStatus CmdNullCommand(QelMessageHeader* message) {
  // A request made of just the header is accepted. With exactly kAt bytes it answers QEL_OK
  // without calling the manager.
  return Serve(message, kAt, 0, [](const Fields& f, std::uint8_t*) {
    if (f.size() <= kAt) return QEL_OK;
    const QelHandle handle = f.handle(kAt);
    // A partial handle, such as a 40-byte message, calls the manager with null instead of a
    // handle.
    return f.reaches(kAt + kHandleSize) ? XferNullCommand(&handle) : XferNullCommand(nullptr);
  });
}

QelStatus CmdNew(QelMessageHeader* message) {
  // Unlike the short form, a word follows both the source (at 100) and the destination (at 136).
  // This shifts the destination to 104 and the descriptor to 140.
  return Serve(message, 160, kHandleSize, [](const Fields& f, std::uint8_t* out) {
    const QelHandle server = f.handle(36), source = f.handle(68), destination = f.handle(104);
    const XferPairDesc desc = f.desc(140);
    QelHandle* made = nullptr;
    const QelStatus status = XferNew(&server, &source, f.word(100), &destination, f.word(136), &desc, &made);
    PutHandle(out, made);
    return status;
  });
}

QelStatus CmdAddPair(QelMessageHeader* message) {
  // Same layout as CmdNew, with the transfer handle at 36 and no payload.
  return Serve(message, 160, 0, [](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(36), source = f.handle(68), destination = f.handle(104);
    const XferPairDesc desc = f.desc(140);
    return XferAddPair(&xfer, &source, f.word(100), &destination, f.word(136), &desc);
  });
}

QelStatus CmdAddDestination(QelMessageHeader* message) {
  // Same handle and word layout as CmdNew, with a third word at 140 instead of a descriptor.
  return Serve(message, 144, 0, [](const Fields& f, std::uint8_t*) {
    const QelHandle xfer = f.handle(36), source = f.handle(68), destination = f.handle(104);
    return XferAddDestination(&xfer, &source, f.word(100), &destination, f.word(136), f.word(140));
  });
}

}  // namespace

QelStatus XferServerInit(HostFuncHandler** token) {
  // The table is value-initialized, so entries 16 and 17, which are never assigned, stay empty.
  std::array<QelFuncHandler, kLast - kFirst + 1> table{};
  table[0] = CmdNewShort;
  table[1] = OnTransfer<XferRelease>;
  table[2] = OnTransfer<XferConnect>;
  table[3] = OnTransfer<XferDisconnect>;
  table[4] = OnTransfer<XferReset>;
  table[5] = CmdAddPairShort;
  table[6] = CmdGetValue<true>;
  table[7] = CmdGetValue<false>;
  table[8] = CmdSetPrm;
  table[9] = CmdStart;
  table[10] = OnTransfer<XferStop>;
  table[11] = OnTransfer<XferAbort>;
  table[12] = CmdWait;
  table[13] = CmdRegisterCallback;
  table[14] = CmdUnregisterCallback;
  table[15] = CmdAddDestinationLocked;
  table[18] = CmdNullCommand;
  table[19] = CmdNew;
  table[20] = CmdAddPair;
  table[21] = CmdAddDestination;
  const QelStatus status = QelManNewFuncHandler(kFirst, kLast, table.data(), token);
  // The token place is kept only when registration succeeds, so XferServerFree does nothing after
  // a failed init.
  if (status == QEL_OK) g_tokenPlace = token;
  return status;
}

// This is also the call that creates the apart requests object, if no start or wait has done so
// yet.
bool XferServerDrain(std::uint32_t timeoutMs) { return Apart().Drain(timeoutMs); }

QelStatus XferServerFree() {
  // Freeing goes through the caller's place and clears it, so a token the caller has already
  // cleared is not freed again. A second call finds no place and still returns QEL_OK.
  if (g_tokenPlace != nullptr && *g_tokenPlace != nullptr) {
    QelManFreeFuncHandler(*g_tokenPlace);
    *g_tokenPlace = nullptr;
  }
  g_tokenPlace = nullptr;
  return QEL_OK;
}
