/*
 * Every message request passes through one Send. Send presets the driver's status word, issues the
 * device control with that single word as output, and returns the completion flag, byte count and
 * status together. Global requests go to board 0 with the header left as is, while board requests
 * have their header stamped. Registration and release build the same type-and-event record and
 * differ only in the control code.
 */
#include "driver/user/messages/MsgRequests.h"

#include <cstring>

#include "driver/user/requests/YatDeviceIoControl.h"

namespace {

MsgAnswer Send(std::uint32_t board, std::uint32_t code, void* input, std::uint32_t inputSize, std::int32_t preset,
               std::uint32_t flags) {
  // The preset fills the output before the call. When the driver writes nothing, answer.status
  // keeps the preset, for example 1 for kMsgPresetOne.
  YatIocStatus output{preset};
  MsgAnswer answer{0, 0, preset};
  answer.sent = YatDeviceIoControl(board, code, input, inputSize, &output, sizeof output, &answer.bytes, nullptr,
                                   flags);
  answer.status = output.status;
  return answer;
}

// The header is zeroed and sent unstamped, so the event registration is global and not tied to a
// board.
MsgAnswer SendRegistration(std::uint32_t code, std::uint32_t type, std::uint64_t event) {
  YatEventRegistration record{{0, 0}, type, event};
  return MsgSendGlobal(code, &record, sizeof record, kMsgPresetOne);
}

}  // namespace

MsgAnswer MsgSendGlobal(std::uint32_t code, void* input, std::uint32_t inputSize, std::int32_t preset) {
  return Send(0, code, input, inputSize, preset, YAT_IOC_SEND_AS_IS);
}

MsgAnswer MsgSendBoard(std::uint32_t board, std::uint32_t code, void* input, std::uint32_t inputSize,
                       std::int32_t preset) {
  return Send(board, code, input, inputSize, preset, YAT_IOC_STAMP_BOARD);
}

MsgAnswer MsgRegisterEvent(std::uint32_t type, std::uint64_t event) {
  return SendRegistration(YAT_IOCTRL_REGISTER_EVENT, type, event);
}

MsgAnswer MsgUnregisterEvent(std::uint32_t type, std::uint64_t event) {
  return SendRegistration(YAT_IOCTRL_UNREGISTER_EVENT, type, event);
}
