// The handlers of manager commands 1000-1018.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "source/QelAPI/QelRequest.h"
#include "source/QelAPI/QelServe.h"
#include "source/firmware/HostFirmware.h"
#include "source/firmware/ManControl.h"
#include "source/firmware/ManServer.h"

namespace {

// The server handle sits at byte 36, and the command's own fields begin at byte 68. Request::board
// asks that the request reach byte 68 before it reads the handle.
constexpr std::uint32_t kHandleOffset = 36;
constexpr std::uint32_t kFieldsOffset = 68;
// The answer payload of command 1011. GetInstallationDirectory writes at most 255 characters into
// it, plus the terminator.
constexpr std::uint32_t kInstallDirSize = 256;
// Command 1002 has a fixed text field from 76 up to 332 (76 + 256). The file name begins at 332.
constexpr std::uint32_t kLogTextSize = 256;

// A request of the manager module; the server handle at 36 names its board.
class Request : public QelRequest {
 public:
  explicit Request(const QelMessageHeader* message) : QelRequest(message, kQelModuleManager) {}
  // IsHandleValid gives a 1-based index, so index 1 is board 0. Callers use *board only when the
  // returned status is QEL_OK.
  QelStatus board(std::uint32_t* board) const {
    // A request too short to hold the handle and the bytes up to 68 gets check's status for offset
    // 68, and the handle is not read.
    if (!holds(kFieldsOffset)) return check({kFieldsOffset});
    std::uint32_t index = 0;
    const QelStatus status = IsHandleValid(reinterpret_cast<const QelHandle*>(at(kHandleOffset)), &index);
    *board = index - 1;
    return status;
  }
};

// The answer of a request with `payload` bytes after its header, zeroed.
QelStatus NewAnswer(const QelMessageHeader* request, std::uint32_t payload, QelMessageHeader** answer) {
  // The allocation covers the header plus the payload. For example, a payload of 4 asks for
  // sizeof(QelMessageHeader) + 4 bytes.
  const QelStatus status = QelManAllocAnswer(request, static_cast<std::uint32_t>(sizeof(QelMessageHeader) + payload),
                                             answer);
  // *answer is set only on success, so the payload after the header is zeroed only then.
  if (status == QEL_OK) std::memset(*answer + 1, 0, payload);
  return status;
}

void* PayloadOf(QelMessageHeader* answer) { return answer + 1; }

// The handler's status travels in the answer's command word. The handler returns whatever
// QelManSendAnswer reports.
QelStatus Send(QelMessageHeader* answer, QelStatus status) {
  answer->command = status;
  return QelManSendAnswer(answer);
}

// Limits an output size asked by the client to kManLargestOutput, so the answer allocation never
// exceeds that, whatever the request's word says.
std::uint32_t CappedOutput(const Request& request, std::uint32_t offset) {
  return std::min(request.word(offset), kManLargestOutput);
}

// 1000 and 1006: handle, code, input size, output size, input.
struct ControlRequest {
  std::uint32_t code;
  std::uint32_t inputSize;
  std::uint32_t outputSize;
};

// Checks offsets 68 to 80 before reading the three words, then checks again with the end of the
// input. The sum is 64-bit so a huge size cannot wrap: inputSize 0xFFFFFFF0 gives 0x100000070, not
// 0x70.
QelStatus CheckControl(const Request& request, ControlRequest* control, std::uint32_t* board) {
  QelStatus status = request.check({68, 72, 76, 80});
  if (status == QEL_OK) {
    control->code = request.word(68);
    control->inputSize = request.word(72);
    control->outputSize = CappedOutput(request, 76);
    status = request.check({68, 72, 76, 80, 80ull + control->inputSize});
  }
  // The board is looked up only once the fields and input are known to be inside the request.
  if (status == QEL_OK) status = request.board(board);
  return status;
}

using ControlOperation = QelStatus (*)(std::uint32_t board, std::uint32_t code, const void* input,
                                      std::uint32_t inputSize, void* output, std::uint32_t outputSize);

// Commands 1000 and 1006: the operation's output is the answer's payload.
// Only the client's private callback runs with the API lock released.
QelStatus ServeControl(QelMessageHeader* message, ControlOperation operation, bool releaseLock) {
  // The answer is allocated before any check, so a refused request still gets an answer carrying
  // the refusal status. Its payload has the same capped size as control.outputSize, so the
  // operation's output fits.
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, CappedOutput(request, 76), &answer); status != QEL_OK) return status;
  ControlRequest control{};
  std::uint32_t board = 0;
  QelStatus status = CheckControl(request, &control, &board);
  // QelSendAnswerRelocked takes the depth that ApiUnlockThread returned. It sends the answer after
  // the lock is taken back.
  if (status == QEL_OK && releaseLock) {
    const std::uint8_t depth = ApiUnlockThread();
    status = operation(board, control.code, request.at(80), control.inputSize, PayloadOf(answer), control.outputSize);
    return QelSendAnswerRelocked(depth, answer, status);
  }
  // On this path the operation runs with the API lock held.
  if (status == QEL_OK)
    status = operation(board, control.code, request.at(80), control.inputSize, PayloadOf(answer), control.outputSize);
  return Send(answer, status);
}

// Command 1000. It is the only handler that lets go of the API lock while the client's private
// callback runs.
QelStatus ManCmdPrivate(QelMessageHeader* message) { return ServeControl(message, ManPrivateCallback, true); }

QelStatus ManCmdReportStatus(QelMessageHeader* message) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, 0, &answer); status != QEL_OK) return status;
  // Layout: 68 a word, 72 the line, 76 the file name up to the end of the request. Offset 77
  // demands at least one byte of the name.
  QelStatus status = request.check({68, 72, 76, 77});
  if (status == QEL_OK) {
    const std::string file = request.text(76, request.size());
    ManReportStatus(request.word(68), file.c_str(), static_cast<std::int32_t>(request.word(72)));
  }
  return Send(answer, status);
}

QelStatus ManCmdLogMessage(QelMessageHeader* message) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, 0, &answer); status != QEL_OK) return status;
  // Layout: level at 68, line at 72, text in 76..332, file name from 332 to the end. Offset 333
  // demands at least one byte of the name.
  QelStatus status = request.check({68, 72, 76, 76 + kLogTextSize, 333});
  if (status == QEL_OK) {
    const std::string text = request.text(76, kLogTextSize);
    const std::string file = request.text(332, request.size());
    ManLogMessage(request.word(68), text.c_str(), file.c_str(), static_cast<std::int32_t>(request.word(72)));
  }
  return Send(answer, status);
}

QelStatus ManCmdSetPrivateCallback(QelMessageHeader* message) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, 0, &answer); status != QEL_OK) return status;
  // The 8-byte address at 68..76 is stored as given. Whether it is callable is only checked when
  // command 1000 runs it.
  const QelStatus status = request.check({68, 76});
  if (status == QEL_OK) ManSetPrivateCallback(request.quad(68));
  return Send(answer, status);
}

QelStatus ManCmdClearPrivateCallback(QelMessageHeader* message) {
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, 0, &answer); status != QEL_OK) return status;
  // No request field is read. Once the callback is cleared, command 1000 answers
  // kNoPrivateCallback.
  ManSetPrivateCallback(0);
  return Send(answer, QEL_OK);
}

QelStatus ManCmdExecuteCallback(QelMessageHeader* message) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, 0, &answer); status != QEL_OK) return status;
  // Layout: function 68, context 76, event type 84, event count 88. A function of 0 is answered
  // QEL_OK.
  QelStatus status = request.check({68, 76, 84, 88, 92});
  // The callback's own result is not the client's business.
  if (status == QEL_OK)
    status = ManExecuteCallback(request.quad(68), request.quad(76), request.word(84), request.word(88));
  return Send(answer, status);
}

// Manager control sees an input or output of no bytes as absent.
QelStatus ControlOfRequest(std::uint32_t board, std::uint32_t code, const void* input, std::uint32_t inputSize,
                           void* output, std::uint32_t outputSize) {
  // Inputs or outputs of zero bytes are passed to ManControl as null pointers.
  return ManControl(board, code, inputSize != 0 ? input : nullptr, inputSize, outputSize != 0 ? output : nullptr,
                    outputSize);
}

// Command 1006 runs ManControl with the API lock still held.
QelStatus ManCmdControl(QelMessageHeader* message) { return ServeControl(message, ControlOfRequest, false); }

QelStatus ManCmdCallFunction(QelMessageHeader* message) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  // The answer payload is the output size at 92, capped, and the same capped size is passed on as
  // outputSize.
  if (const QelStatus status = NewAnswer(message, CappedOutput(request, 92), &answer); status != QEL_OK)
    return status;
  // Layout: function 68, argument 76, value 84, input size 88, output size 92, input from 96. The
  // input's end is then checked in 64 bits, as for the control commands.
  QelStatus status = request.check({68, 76, 84, 88, 92, 96});
  const std::uint32_t inputSize = request.word(88);
  if (status == QEL_OK) status = request.check({68, 76, 84, 88, 92, 96, 96ull + inputSize});
  if (status == QEL_OK)
    status = ManCallFunction(request.quad(68), request.word(84), request.at(96), inputSize, PayloadOf(answer),
                             CappedOutput(request, 92), request.quad(76));
  return Send(answer, status);
}

QelStatus ManCmdGetInstallDir(QelMessageHeader* message) {
  QelMessageHeader* answer = nullptr;
  // The request carries no fields. The whole answer is the 256-byte directory text.
  if (const QelStatus status = NewAnswer(message, kInstallDirSize, &answer); status != QEL_OK) return status;
  const QelStatus status = GetInstallationDirectory(static_cast<char*>(PayloadOf(answer)), kInstallDirSize);
  return Send(answer, status);
}

// The descriptor as the request carries it (88 to 151), packed.
QelEventDescriptor DescriptorOf(const Request& request) {
  // Offsets: word0 88, count 92, flag 96, value1 100..108, value2 108..116, then nine words from
  // 116 to 152. So words[8] is at 148 and holds the byte size of the trailing data.
  QelEventDescriptor descriptor{};
  descriptor.word0 = request.word(88);
  descriptor.count = request.word(92);
  descriptor.flag = request.word(96);
  descriptor.value1 = request.quad(100);
  descriptor.value2 = request.quad(108);
  for (std::uint32_t i = 0; i < 9; ++i) descriptor.words[i] = request.word(116 + 4 * i);
  return descriptor;
}

QelStatus ManCmdCallFunctionEx(QelMessageHeader* message) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, 0, &answer); status != QEL_OK) return status;
  // The fixed part ends at 152. It is followed by count 4-byte words, then words[8] bytes of data.
  // For example, count 3 and words[8] 10 put the array at 152..164 and the data at 164..174.
  QelStatus status = request.check({68, 76, 84, 88, 152});
  const QelEventDescriptor descriptor = DescriptorOf(request);
  const std::uint64_t arrayEnd = 152ull + 4ull * descriptor.count;
  if (status == QEL_OK) status = request.check({68, 76, 84, 88, 152, arrayEnd, arrayEnd + descriptor.words[8]});
  const std::uint64_t function = request.quad(68);
  // A function of 0 is answered QEL_OK without a call. A nonzero one outside loaded module code
  // gets kQelApiNotRegistered.
  if (status == QEL_OK && function != 0 && !ManIsCallable(function)) status = kQelApiNotRegistered;
  if (status == QEL_OK && function != 0) {
    const auto* firstArray = reinterpret_cast<const std::uint32_t*>(request.at(152));
    // With no array or no data, a null pointer is passed instead of a position past the request's
    // contents.
    const void* data = descriptor.words[8] != 0 ? request.at(static_cast<std::uint32_t>(arrayEnd)) : nullptr;
    // The client hears only that its functions ran.
    ManCallFunctionEx(message->destination, function, request.quad(76), request.word(84), &descriptor,
                      descriptor.count != 0 ? firstArray : nullptr, data);
  }
  return Send(answer, status);
}

// Only the handle is read. ManConnectBoard and ManDisconnectBoard call the interface's connect
// slot with mode 0, or answer kNotImplemented when that slot is empty.
QelStatus ConnectOrDisconnect(QelMessageHeader* message, QelStatus (*operation)(std::uint32_t board)) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  if (const QelStatus status = NewAnswer(message, 0, &answer); status != QEL_OK) return status;
  std::uint32_t board = 0;
  QelStatus status = request.board(&board);
  if (status == QEL_OK) status = operation(board);
  return Send(answer, status);
}

QelStatus ManCmdConnect(QelMessageHeader* message) { return ConnectOrDisconnect(message, ManConnectBoard); }
QelStatus ManCmdDisconnect(QelMessageHeader* message) { return ConnectOrDisconnect(message, ManDisconnectBoard); }

QelStatus ManCmdReadControlWord(QelMessageHeader* message) {
  const Request request(message);
  QelMessageHeader* answer = nullptr;
  // The 4-byte payload stays zero unless ManControl succeeds.
  if (const QelStatus status = NewAnswer(message, 4, &answer); status != QEL_OK) return status;
  std::uint32_t board = 0;
  QelStatus status = request.board(&board);
  if (status == QEL_OK) status = request.check({68, 72});
  if (status == QEL_OK) {
    const std::uint32_t asked = request.word(68);
    std::uint32_t word = 0;
    // The word asked at 68 is sent as a 4-byte input to the capability code, and a 4-byte word
    // comes back.
    status = ManControl(board, kManControlCapabilityWord, &asked, sizeof asked, &word, sizeof word);
    if (status == QEL_OK) std::memcpy(PayloadOf(answer), &word, sizeof word);
  }
  return Send(answer, status);
}

// Entry i handles command kManFirstCommand + i. Commands whose entry is null have no handler.
constexpr std::array<QelFuncHandler, kManLastCommand - kManFirstCommand + 1> kManagerTable{
    ManCmdPrivate,              // 1000
    ManCmdReportStatus,         // 1001
    ManCmdLogMessage,           // 1002
    ManCmdSetPrivateCallback,   // 1003
    ManCmdClearPrivateCallback,  // 1004
    ManCmdExecuteCallback,      // 1005
    ManCmdControl,              // 1006
    nullptr,                    // 1007
    nullptr,                    // 1008
    nullptr,                    // 1009
    ManCmdCallFunction,         // 1010
    ManCmdGetInstallDir,        // 1011
    ManCmdCallFunctionEx,       // 1012
    ManCmdConnect,              // 1013
    ManCmdDisconnect,           // 1014
    nullptr,                    // 1015
    nullptr,                    // 1016
    nullptr,                    // 1017
    ManCmdReadControlWord,      // 1018
};

}  // namespace

QelStatus ManServerInit(HostFuncHandler** token) {
  // The token filled here is what ManServerFree later takes to remove the handlers again.
  return QelManNewFuncHandler(kManFirstCommand, kManLastCommand, kManagerTable.data(), token);
}
