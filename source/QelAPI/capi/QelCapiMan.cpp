// The manager stubs of commands 1000-1018.
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "qellib/QelLog.h"
#include "source/QelAPI/capi/QelCapiExchange.h"
#include "source/QelAPI/capi/QelCapiManSend.h"

using capiman::Body;

namespace {

// 0x5FFFFFFF plus kQelManPrivateCodeBase 0xA0000000 is 0xFFFFFFFF, so the largest accepted private
// code still fits in 32 bits after the offset.
constexpr std::uint32_t kLastPrivateCode = 0x5FFFFFFF;
constexpr std::uint32_t kControlText = 0x80000027;
// The text is sent after a 32-byte head whose byte 8 is 2; the answer's 32 bytes carry the result
// word at offset 12.
constexpr std::uint32_t kControlTextHead = 32;
// Texts of 1024 characters or more are refused, so the control input is at most 32 + 1023 + 1 =
// 1056 bytes.
constexpr std::uint32_t kControlTextLimit = 1024;
constexpr std::uint32_t kReadyProbe = 0x80000019;
// Each probe waits at most 1000 ms for its answer, and the loop pauses 500 ms between probes.
constexpr std::uint32_t kReadyProbeWaitMs = 1000;
constexpr auto kReadyPause = std::chrono::milliseconds(500);
constexpr std::uint32_t kNotReady = 104;

// Busy statuses are not retried and come back as they are; output and outputSize are handed to the
// exchange as the place for the answer's output.
QelStatus Simple(const QelHandle* server, std::uint32_t command, const Body& body, void* output = nullptr,
                 std::uint32_t outputSize = 0) {
  capiman::Exchange exchange{server, command, &body};
  exchange.output = output;
  exchange.outputSize = outputSize;
  return capiman::Send(exchange);
}

// 1000 and 1006: code, sizes, the input; the output comes back.
QelStatus CodeWithData(const QelHandle* server, std::uint32_t command, std::uint32_t code, const void* input,
                       std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  // Positions count the server as 1 and the code as 2, so the input is 3 and the output 5.
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  if (const QelStatus status = capiman::CheckRange(input, inputSize, 3); status != QEL_OK)
    return CAPIMAN_REFUSE(status);
  if (const QelStatus status = capiman::CheckRange(output, outputSize, 5); status != QEL_OK)
    return CAPIMAN_REFUSE(status);
  // The body is the handle, the code, the input size, the output size and then the input bytes, so
  // the output size travels with the request.
  Body body(server);
  body.Word(code).Word(inputSize).Word(outputSize).Bytes(input, inputSize);
  return Simple(server, command, body, output, outputSize);
}

// 1007-1009: a handle in a new heap block.
QelStatus NewHandle(const QelHandle* server, std::uint32_t command, const Body& body, QelHandle** out) {
  // out is position 3 for all three callers. It is cleared first, so any failure below leaves the
  // caller with null.
  if (out == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | (3u << 8) | 0x36u);
  *out = nullptr;
  // The block is zero-filled before the exchange gets it as output and is deleted on any failing
  // status, so the caller owns a block only when the status is 0.
  auto* handle = new (std::nothrow) QelHandle{};
  if (handle == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | kQelKindOutOfMemory);
  const QelStatus status = Simple(server, command, body, handle, sizeof *handle);
  if (status != QEL_OK) {
    delete handle;
    return status;
  }
  *out = handle;
  return QEL_OK;
}

QelStatus NamedHandle(const QelHandle* server, std::uint32_t command, const char* name, QelHandle** out) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  // The server check runs first, so a bad server together with a null name reports the server.
  if (name == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | (2u << 8) | 0x36u);
  Body body(server);
  body.Name(name);
  return NewHandle(server, command, body, out);
}

QelStatus HandleOnly(const QelHandle* server, std::uint32_t command) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  // The body is the server handle alone; Connect, Disconnect and ClearCallback go this way.
  return Simple(server, command, Body(server));
}

}  // namespace

QelStatus QelManSendPrivateCode(const QelHandle* server, std::uint32_t code, const void* input,
                                std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  return CodeWithData(server, 1000, code, input, inputSize, output, outputSize);
}

QelStatus QelManPrivateCommand(const QelHandle* server, std::uint32_t code, const void* input,
                               std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  // Codes above 0x5FFFFFFF are refused with a log line and nothing is sent. Accepted codes go out
  // as command 1000 with the base added, so 5 becomes 0xA0000005.
  if (code > kLastPrivateCode) return CAPIMAN_REFUSE(kQelManBadCode);
  return QelManSendPrivateCode(server, code + kQelManPrivateCodeBase, input, inputSize, output, outputSize);
}

QelStatus QelManControl(const QelHandle* server, std::uint32_t code, const void* input, std::uint32_t inputSize,
                        void* output, std::uint32_t outputSize) {
  return CodeWithData(server, 1006, code, input, inputSize, output, outputSize);
}

QelStatus QelManControlText(const QelHandle* server, const char* text) {
  if (text == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | (2u << 8) | 0x36u);
  // strnlen stops at 1024, so a length of 1024 means there is no terminator among the first 1024
  // bytes.
  const std::size_t length = strnlen(text, kControlTextLimit);
  if (length == kControlTextLimit) return CAPIMAN_REFUSE(kQelModuleManager | (2u << 8) | 0x35u);
  std::uint8_t head[kControlTextHead] = {};
  head[8] = 2;
  std::uint8_t answer[kControlTextHead] = {};
  std::string input(reinterpret_cast<const char*>(head), sizeof head);
  // length + 1 keeps the terminator, so "abc" makes 32 + 4 = 36 input bytes.
  input.append(text, length + 1);
  const QelStatus status = QelManControl(server, kControlText, input.data(), static_cast<std::uint32_t>(input.size()),
                                         answer, sizeof answer);
  if (status != QEL_OK) return status;
  std::uint32_t result = 0;
  // A failing exchange status is passed on unchanged. A nonzero result word becomes position 1,
  // kind 0x32, without a log line.
  std::memcpy(&result, answer + 12, sizeof result);
  return result == 0 ? QEL_OK : kQelModuleManager | (1u << 8) | 0x32u;
}

QelStatus QelManWaitForServerReady(const QelHandle* server, std::uint32_t timeoutSeconds) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  const auto start = std::chrono::steady_clock::now();
  Body body(server);
  // This is the layout CodeWithData builds for 1006: the probe code, no input and 4 bytes of
  // output.
  body.Word(kReadyProbe).Word(0).Word(4);
  for (;;) {
    // The API lock is taken around each probe; if it cannot be had, the wait ends at once with a
    // log line and kQelManNotReady.
    if (!ApiLock()) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "QelManWaitForServerReady => QelManLock Timeout");
      return kQelManNotReady;
    }
    std::uint32_t word = 0;
    capiman::Exchange exchange{server, 1006, &body};
    exchange.timeoutMs = kReadyProbeWaitMs;
    exchange.output = &word;
    exchange.outputSize = sizeof word;
    const QelStatus status = capiman::Send(exchange);
    ApiUnlock();
    const std::uint32_t kind = status & 0xFFu;
    // Only the low byte is compared, so any status other than 104 or 98, a failure of another kind
    // included, counts as ready and ends the wait with 0.
    if (kind != kNotReady && kind != kQelCapiLockNotHad) return QEL_OK;
    // Time is checked only after a not-ready probe, so at least one probe is always sent; with
    // timeoutSeconds 0, a not-ready first answer returns 0x3000362 at once.
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeoutSeconds)) return kQelManNotReady;
    std::this_thread::sleep_for(kReadyPause);
  }
}

QelStatus QelManSetCallback(const QelHandle* server, std::uint64_t callback) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  Body body(server);
  // The callback travels as 8 bytes after the handle, and zero is not refused.
  body.Quad(callback);
  return Simple(server, 1003, body);
}

QelStatus QelManClearCallback(const QelHandle* server) { return HandleOnly(server, 1004); }

QelStatus QelManCallServerFunction(const QelHandle* server, std::uint32_t id, std::uint64_t function,
                                   std::uint64_t context, std::uint32_t value, const void* input,
                                   std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  // Positions are server 1, function 2, context 3, value 4, input 5, input size 6 and output 7.
  // The id is not counted because it goes to the exchange rather than into the body.
  if (function == 0) return CAPIMAN_REFUSE(kQelModuleManager | (2u << 8) | 0x36u);
  if (const QelStatus status = capiman::CheckRange(input, inputSize, 5); status != QEL_OK)
    return CAPIMAN_REFUSE(status);
  if (const QelStatus status = capiman::CheckRange(output, outputSize, 7); status != QEL_OK)
    return CAPIMAN_REFUSE(status);
  Body body(server);
  body.Quad(function).Quad(context).Word(value).Word(inputSize).Word(outputSize).Bytes(input, inputSize);
  capiman::Exchange exchange{server, 1010, &body, id};
  exchange.output = output;
  exchange.outputSize = outputSize;
  return capiman::Send(exchange);
}

QelStatus QelManCommand1007(const QelHandle* server, const char* name, QelHandle** out) {
  return NamedHandle(server, 1007, name, out);
}

QelStatus QelManCommand1008(const QelHandle* server, std::uint32_t value, QelHandle** out) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  Body body(server);
  body.Word(value);
  return NewHandle(server, 1008, body, out);
}

QelStatus QelManCommand1009(const QelHandle* server, const char* name, QelHandle** out) {
  return NamedHandle(server, 1009, name, out);
}

QelStatus QelManGetInstallDirectory(const QelHandle* server, char* text, std::uint32_t size) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  if (text == nullptr || size == 0) return CAPIMAN_REFUSE(kQelModuleManager | (2u << 8) | 0x36u);
  char directory[kQelManInstallDirectorySize + 1] = {};
  const QelStatus status = Simple(server, 1011, Body(server), directory, kQelManInstallDirectorySize);
  if (status != QEL_OK) return status;
  // size 0 is refused above, so room - 1 cannot wrap. With size 10 at most 9 characters are
  // copied, with size 1000 at most 255, each followed by a terminator; the extra zero byte of
  // directory keeps the answer terminated.
  const std::uint32_t room = std::min(size, kQelManInstallDirectorySize);
  const std::size_t length = strnlen(directory, room - 1);
  std::memcpy(text, directory, length);
  text[length] = '\0';
  return QEL_OK;
}

QelStatus QelManConnect(const QelHandle* server) { return HandleOnly(server, 1013); }
QelStatus QelManDisconnect(const QelHandle* server) { return HandleOnly(server, 1014); }

QelStatus QelManCommand1015(const QelHandle* server, std::uint32_t* first, std::uint32_t* second) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  if (first == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | (2u << 8) | 0x36u);
  if (second == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | (3u << 8) | 0x36u);
  // Both outputs are written whatever the status, from words that start at zero.
  std::uint32_t words[2] = {};
  const QelStatus status = Simple(server, 1015, Body(server), words, sizeof words);
  *first = words[0];
  *second = words[1];
  return status;
}

QelStatus QelManCommand1016(const QelHandle* server, std::uint32_t first, std::uint32_t second,
                            std::uint32_t* out) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  // out is position 4, after the two values.
  if (out == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | (4u << 8) | 0x36u);
  Body body(server);
  body.Word(first).Word(second);
  return Simple(server, 1016, body, out, sizeof *out);
}

QelStatus QelManCommand1017(const QelHandle* server, std::uint32_t first, std::uint32_t second, char* text,
                            std::uint32_t size) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  // text is position 4 and size is position 5; size is also sent in the body.
  if (const QelStatus status = capiman::CheckRange(text, size, 4); status != QEL_OK) return CAPIMAN_REFUSE(status);
  Body body(server);
  body.Word(first).Word(second).Word(size);
  // The spare zero byte past the field keeps answer terminated, so copying length + 1 bytes always
  // includes a terminator.
  std::string answer(kQelCapiNameField + 1, '\0');
  const QelStatus status = Simple(server, 1017, body, answer.data(), kQelCapiNameField);
  if (status != QEL_OK) return status;
  const std::size_t length = strnlen(answer.data(), kQelCapiNameField);
  // A name that does not fit with its terminator returns position 5, kind 0x35, without a log line
  // and leaves text untouched. With size 0 a successful answer always ends here.
  if (length + 1 > size) return kQelModuleManager | (5u << 8) | 0x35u;
  std::memcpy(text, answer.data(), length + 1);
  return QEL_OK;
}

QelStatus QelManCommand1018(const QelHandle* server, std::uint32_t value, std::uint32_t* out) {
  if (!capiman::IsServer(server)) return CAPIMAN_REFUSE(kQelManBadServer);
  // out is position 3, after the value.
  if (out == nullptr) return CAPIMAN_REFUSE(kQelModuleManager | (3u << 8) | 0x36u);
  Body body(server);
  body.Word(value);
  return Simple(server, 1018, body, out, sizeof *out);
}
