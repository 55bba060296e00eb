// A stand-in server driver, put in place of "Quillet.DLL" by the tests: its
// manager interface offers what the module binds (board count, delivery,
// server address, answer callback, driver ABI, instance open and close) and
// answers with the ABI and board count it is built with: "OtherAbi.DLL"
// reports ABI 99 and 2 boards, "ManyBoards.DLL" ABI 100 and 20 boards, more
// than the module's board table holds.
#include <cstdint>

#include "firmware/win32/QelManagerInterface.h"

namespace {

constexpr std::uint32_t kAbi = STAND_IN_ABI;
constexpr std::uint32_t kBoards = STAND_IN_BOARDS;

std::uint32_t Boards(std::uint32_t* count) {
  *count = kBoards;
  return 0;
}
std::uint32_t Deliver(void*) { return 0; }
std::uint32_t SetAddress(std::uint32_t) { return 0; }
std::uint32_t SetCallback(QelAnswerCallback) { return 0; }
std::uint32_t Abi(std::uint32_t* version) {
  *version = kAbi;
  return 0;
}
std::uint32_t Open(std::uint32_t) { return 0; }
std::uint32_t Close() { return 0; }

QelManagerInterface MakeInterface() {
  QelManagerInterface face{};
  face.slot[kManGetNBoards] = reinterpret_cast<QelManagerEntry>(&Boards);
  face.slot[kManDeliverMessage] = reinterpret_cast<QelManagerEntry>(&Deliver);
  face.slot[kManSetServerAddress] = reinterpret_cast<QelManagerEntry>(&SetAddress);
  face.slot[kManSetAnswerCallback] = reinterpret_cast<QelManagerEntry>(&SetCallback);
  face.slot[kManGetDriverAbiVersion] = reinterpret_cast<QelManagerEntry>(&Abi);
  face.slot[kManInitInstance] = reinterpret_cast<QelManagerEntry>(&Open);
  face.slot[kManCloseInstance] = reinterpret_cast<QelManagerEntry>(&Close);
  return face;
}

}  // namespace

QUILLET_API QelManagerInterface* GetManagerInterface() {
  static QelManagerInterface face = MakeInterface();
  return &face;
}
