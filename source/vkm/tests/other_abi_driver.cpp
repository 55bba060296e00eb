// A server driver of another driver ABI ("OtherAbi.DLL", put in place of
// "Quillet.DLL" by the tests): its manager interface offers what the module
// binds (board count, delivery, server address, answer callback, instance
// open and close) and reports ABI 99.
#include <cstdint>

#include "firmware/win32/QelManagerInterface.h"

namespace {

constexpr std::uint32_t kOtherAbi = 99;

std::uint32_t Boards(std::uint32_t* count) {
  *count = 2;
  return 0;
}
std::uint32_t Deliver(void*) { return 0; }
std::uint32_t SetAddress(std::uint32_t) { return 0; }
std::uint32_t SetCallback(QelAnswerCallback) { return 0; }
std::uint32_t Abi(std::uint32_t* version) {
  *version = kOtherAbi;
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
